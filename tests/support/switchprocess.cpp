// What the graphical program provides to the client core, for the test
// programs that link the toolkit: the core's long loops serve no
// window-system events there.
void SwitchProcess(void) {}
