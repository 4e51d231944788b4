// What the program provides to the client core, for the application tests:
// the core's long loops serve no window-system events here.
void SwitchProcess(void) {}
