// The modal file selection dialog (MotifFileSelectionDialog, with the
// one-call DoFileSelection) and the compound field that shows a file name
// with a button that opens that dialog (MotifFileWithSelectionButton).
#pragma once

#include <X11/Intrinsic.h>

#include "motifapplication.h"
#include "motifcomponent.h"
#include "motiflineform.h"

class MotifLabel;
class MotifPushButton;

class MotifFileSelectionDialog : public MotifComponent {
 public:
  // Created unmanaged, without its Help button, and with border, title and
  // resize handles but no window menu, minimise or maximise button. A
  // directoriesOnly other than 0 lists directories only.
  MotifFileSelectionDialog(MotifComponent *parent, const char *name, XtCallbackProc okCallback,
                           XtCallbackProc cancelCallback, void *data, char directoriesOnly, const char *filterLabel,
                           const char *dirListLabel, const char *fileListLabel, const char *selectionLabel,
                           const char *okLabel, const char *applyLabel, const char *cancelLabel);
  ~MotifFileSelectionDialog() override;

  // The user data is shared by both callbacks: the last call's counts.
  void setOKCallback(XtCallbackProc fn, void *data);
  void setCancelCallback(XtCallbackProc fn, void *data);
  // NULL changes nothing.
  void setTitel(const char *title);
  // NULL or "" sets "/".
  void setPath(const char *dir);
  // The directory part (up to the last '/', "/" when that is empty or
  // missing) becomes the directory, the whole path the selection text.
  void setSelection(const char *path);
  // The path chosen with OK, at most len - 1 bytes and terminated; "" when
  // there is none. Callers pass the size of their buffer.
  void getSelection(char *buf, int len);

  // Runs a dialog modally; path holds the starting path and receives the
  // chosen one (at most pathSize - 1 bytes, terminated). 1 after OK; 0 and
  // "" after Cancel or a window-manager close.
  static int DoFileSelection(MotifComponent *parent, MotifApplication *app, char *path, int pathSize,
                             char directoriesOnly, const char *title, const char *filterLabel,
                             const char *dirListLabel, const char *fileListLabel, const char *selectionLabel,
                             const char *okLabel, const char *applyLabel, const char *cancelLabel);

  void OkCB(Widget w, XtPointer callData);
  void CancelCB(Widget w, XtPointer callData);
  static void ok_cb(Widget w, XtPointer clientData, XtPointer callData);
  static void cancel_cb(Widget w, XtPointer clientData, XtPointer callData);
  static void DoOKCB(Widget w, XtPointer clientData, XtPointer callData);
  static void DoCancelCB(Widget w, XtPointer clientData, XtPointer callData);

 private:
  static void DoCloseCB(Widget w, XtPointer clientData, XtPointer callData);

  XtCallbackProc okCallback;
  XtCallbackProc cancelCallback;
  void *userData;
  char *selection;
  int result;
};

// The size of the file name and of each dialog text, terminator included.
constexpr int MOTIF_FILE_NAME_SIZE = 500;
constexpr int MOTIF_FILE_DIALOG_TEXT_SIZE = 200;

class MotifFileWithSelectionButton : public MotifLineForm {
 public:
  MotifFileWithSelectionButton(MotifComponent *parent, const char *name, MotifApplication *app, const char *file,
                               char directoriesOnly, const char *labelText, const char *buttonText,
                               const char *title, const char *filterLabel, const char *dirListLabel,
                               const char *fileListLabel, const char *selectionLabel, const char *okLabel,
                               const char *applyLabel, const char *cancelLabel);
  MotifFileWithSelectionButton(MotifComponent *parent, const char *name, MotifApplication *app, const char *file,
                               char directoriesOnly, int labelText, int buttonText, int title, int filterLabel,
                               int dirListLabel, int fileListLabel, int selectionLabel, int okLabel, int applyLabel,
                               int cancelLabel);

  // NULL changes nothing; cut to 499 bytes; "" shows one blank.
  void setFilename(const char *file);
  // At most len - 1 bytes, terminated; nothing for NULL or len below 1.
  // Callers pass the size of their buffer (MOTIF_FILE_NAME_SIZE holds all).
  void getFilename(char *buf, int len);
  MotifPushButton *getButton() { return button; }
  MotifLabel *getFileLabel() { return fileLabel; }

  // Runs the dialog from the file name; OK takes the chosen path.
  void PushButtonCB();
  static void push_button_cb(Widget w, XtPointer clientData, XtPointer callData);

 private:
  void build(const char *file, const char *const texts[10]);

  MotifApplication *application;
  MotifPushButton *button;
  MotifLabel *textLabel;
  MotifLabel *fileLabel;
  char directories;
  char fileName[MOTIF_FILE_NAME_SIZE];
  // Title, filter, directory-list, file-list, selection, OK, apply, cancel.
  char dialogTexts[8][MOTIF_FILE_DIALOG_TEXT_SIZE];
};
