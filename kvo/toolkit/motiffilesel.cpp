// File selection dialog and the file name field with its selection button.
#include "motiffilesel.h"

#include <Xm/FileSB.h>
#include <Xm/MwmUtil.h>
#include <Xm/Protocols.h>
#include <Xm/Xm.h>

#include <cstring>

#include "motifbuttons.h"
#include "motiflabel.h"
#include "motifmemory.h"
#include "motiftext.h"

namespace {

// The seven compound strings of the dialog's labels, freed on leaving.
struct DialogLabels {
  XmString strings[7] = {};
  ~DialogLabels() {
    for (XmString s : strings)
      if (s != nullptr) XmStringFree(s);
  }
};

}  // namespace

// ---- MotifFileSelectionDialog ------------------------------------------------------

MotifFileSelectionDialog::MotifFileSelectionDialog(MotifComponent *parent, const char *name,
                                                   XtCallbackProc okFn, XtCallbackProc cancelFn, void *data,
                                                   char directoriesOnly, const char *filterLabel,
                                                   const char *dirListLabel, const char *fileListLabel,
                                                   const char *selectionLabel, const char *okLabel,
                                                   const char *applyLabel, const char *cancelLabel)
    : MotifComponent(name != nullptr ? name : "MotifFileSelectionDialog"),
      okCallback(nullptr),
      cancelCallback(nullptr),
      userData(nullptr),
      selection(nullptr),
      result(0) {
  if (name == nullptr) name = "MotifFileSelectionDialog";
  const char *texts[7] = {filterLabel, dirListLabel, fileListLabel, selectionLabel, okLabel, applyLabel, cancelLabel};
  const char *resources[7] = {XmNfilterLabelString, XmNdirListLabelString, XmNfileListLabelString,
                              XmNselectionLabelString, XmNokLabelString, XmNapplyLabelString,
                              XmNcancelLabelString};
  DialogLabels labels;
  Arg args[8];
  Cardinal n = 0;
  for (int i = 0; i < 7; i++) {
    labels.strings[i] = XmStringCreateLocalized(const_cast<char *>(texts[i] != nullptr ? texts[i] : ""));
    XtSetArg(args[n], const_cast<char *>(resources[i]), labels.strings[i]);
    n++;
  }
  if (directoriesOnly != 0) {
    XtSetArg(args[n], XmNfileTypeMask, XmFILE_DIRECTORY);
    n++;
  }
  setWidget(XmCreateFileSelectionDialog(parent->getWidget(), const_cast<char *>(name), args, n));
  XtUnmanageChild(XmFileSelectionBoxGetChild(widget, XmDIALOG_HELP_BUTTON));
  XtAddCallback(widget, XmNcancelCallback, cancel_cb, this);
  XtAddCallback(widget, XmNokCallback, ok_cb, this);
  okCallback = okFn;
  cancelCallback = cancelFn;
  userData = data;
  // Border, title and resize handles; no window menu, minimise or maximise.
  Widget shell = XtParent(widget);
  int decorations = 0;
  XtVaGetValues(shell, XmNmwmDecorations, &decorations, nullptr);
  decorations |= MWM_DECOR_RESIZEH;
  decorations &= ~(MWM_DECOR_ALL | MWM_DECOR_MENU | MWM_DECOR_MINIMIZE | MWM_DECOR_MAXIMIZE);
  XtVaSetValues(shell, XmNmwmDecorations, decorations, nullptr);
}

MotifFileSelectionDialog::~MotifFileSelectionDialog() {
  XtFree(selection);
  selection = nullptr;
}

void MotifFileSelectionDialog::setOKCallback(XtCallbackProc fn, void *data) {
  okCallback = fn;
  userData = data;
}

void MotifFileSelectionDialog::setCancelCallback(XtCallbackProc fn, void *data) {
  cancelCallback = fn;
  userData = data;
}

void MotifFileSelectionDialog::setTitel(const char *title) {
  if (title != nullptr) XtVaSetValues(XtParent(widget), XmNtitle, title, nullptr);
}

void MotifFileSelectionDialog::setPath(const char *dir) {
  const char *directory = dir != nullptr && dir[0] != '\0' ? dir : "/";
  XmString string = XmStringCreateLocalized(const_cast<char *>(directory));
  XtVaSetValues(widget, XmNdirectory, string, nullptr);
  XmStringFree(string);
}

void MotifFileSelectionDialog::setSelection(const char *path) {
  if (path == nullptr || path[0] == '\0') return;
  size_t length = std::strlen(path);
  char *directory = static_cast<char *>(MemAlloc(unsigned(length + 1), 1, "char",
                                                 "MotifFileSelectionDialog::setSelection", "PathEvaluationBuffer"));
  if (directory == nullptr) return;
  std::memcpy(directory, path, length + 1);
  // '/' never occurs inside a multibyte character of the supported code sets.
  char *slash = std::strrchr(directory, '/');
  if (slash != nullptr) *slash = '\0';
  setPath(slash != nullptr ? directory : "/");
  MemFree(directory, "PathEvaluationBuffer");
  XmString string = XmStringCreateLocalized(const_cast<char *>(path));
  XtVaSetValues(widget, XmNdirSpec, string, nullptr);
  XmStringFree(string);
}

void MotifFileSelectionDialog::getSelection(char *buf, int len) { MotifCopyText(buf, len, selection); }

void MotifFileSelectionDialog::OkCB(Widget w, XtPointer callData) {
  XtFree(selection);
  selection = nullptr;
  auto *chosen = static_cast<XmFileSelectionBoxCallbackStruct *>(callData);
  if (chosen != nullptr && chosen->value != nullptr)
    XmStringGetLtoR(chosen->value, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &selection);
  if (okCallback != nullptr) okCallback(w, userData, callData);
}

void MotifFileSelectionDialog::CancelCB(Widget w, XtPointer callData) {
  if (cancelCallback != nullptr) cancelCallback(w, userData, callData);
}

void MotifFileSelectionDialog::ok_cb(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifFileSelectionDialog *>(clientData)->OkCB(w, callData);
}

void MotifFileSelectionDialog::cancel_cb(Widget w, XtPointer clientData, XtPointer callData) {
  static_cast<MotifFileSelectionDialog *>(clientData)->CancelCB(w, callData);
}

void MotifFileSelectionDialog::DoOKCB(Widget, XtPointer clientData, XtPointer) {
  static_cast<MotifFileSelectionDialog *>(clientData)->result = 1;
}

void MotifFileSelectionDialog::DoCancelCB(Widget, XtPointer clientData, XtPointer) {
  static_cast<MotifFileSelectionDialog *>(clientData)->result = 2;
}

// A window-manager close ends the modal wait as Cancel does.
void MotifFileSelectionDialog::DoCloseCB(Widget, XtPointer clientData, XtPointer) {
  static_cast<MotifFileSelectionDialog *>(clientData)->result = 2;
}

int MotifFileSelectionDialog::DoFileSelection(MotifComponent *parent, MotifApplication *app, char *path,
                                              int pathSize, char directoriesOnly, const char *title,
                                              const char *filterLabel, const char *dirListLabel,
                                              const char *fileListLabel, const char *selectionLabel,
                                              const char *okLabel, const char *applyLabel,
                                              const char *cancelLabel) {
  auto *dialog = new ("MotifFileSelectionDialog::DoFileSelection", "MotifFileSelectionDialog", "sel-box")
      MotifFileSelectionDialog(parent, nullptr, nullptr, nullptr, nullptr, directoriesOnly, filterLabel,
                               dirListLabel, fileListLabel, selectionLabel, okLabel, applyLabel, cancelLabel);
  if (dialog == nullptr) {
    MotifCopyText(path, pathSize, "");
    return 0;
  }
  dialog->setCancelCallback(DoCancelCB, dialog);
  dialog->setOKCallback(DoOKCB, dialog);
  dialog->setTitel(title);
  XtVaSetValues(dialog->getWidget(), XmNdialogStyle, XmDIALOG_FULL_APPLICATION_MODAL, nullptr);
  Widget shell = XtParent(dialog->getWidget());
  Atom deleteWindow = XmInternAtom(XtDisplay(shell), const_cast<char *>("WM_DELETE_WINDOW"), False);
  XmAddWMProtocolCallback(shell, deleteWindow, DoCloseCB, dialog);
  if (path != nullptr && path[0] != '\0') dialog->setSelection(path);
  dialog->result = 0;
  dialog->manage();
  app->ProcessEventAndWaitFor(&dialog->result);
  int chosen = 0;
  if (dialog->result == 1) {
    dialog->getSelection(path, pathSize);
    chosen = 1;
  } else {
    MotifCopyText(path, pathSize, "");
  }
  XmRemoveWMProtocolCallback(shell, deleteWindow, DoCloseCB, dialog);
  dialog->unmanage();
  // The dialog's widgets go with it: it was made here and is not kept.
  XtDestroyWidget(shell);
  delete dialog;
  return chosen;
}

// ---- MotifFileWithSelectionButton ----------------------------------------------------

MotifFileWithSelectionButton::MotifFileWithSelectionButton(
    MotifComponent *parent, const char *name, MotifApplication *app, const char *file, char directoriesOnly,
    const char *labelText, const char *buttonText, const char *title, const char *filterLabel,
    const char *dirListLabel, const char *fileListLabel, const char *selectionLabel, const char *okLabel,
    const char *applyLabel, const char *cancelLabel)
    : MotifLineForm(parent, name, 'C', 6), application(app), directories(directoriesOnly) {
  const char *texts[10] = {labelText,     buttonText,     title,   filterLabel, dirListLabel,
                           fileListLabel, selectionLabel, okLabel, applyLabel,  cancelLabel};
  build(file, texts);
}

MotifFileWithSelectionButton::MotifFileWithSelectionButton(MotifComponent *parent, const char *name,
                                                           MotifApplication *app, const char *file,
                                                           char directoriesOnly, int labelText, int buttonText,
                                                           int title, int filterLabel, int dirListLabel,
                                                           int fileListLabel, int selectionLabel, int okLabel,
                                                           int applyLabel, int cancelLabel)
    : MotifLineForm(parent, name, 'C', 6), application(app), directories(directoriesOnly) {
  // MotifMessage keeps one static buffer for a missing text: copy each at once.
  const int numbers[10] = {labelText,      buttonText, title,   filterLabel, dirListLabel, fileListLabel,
                           selectionLabel, okLabel,    applyLabel, cancelLabel};
  char copies[10][MOTIF_FILE_DIALOG_TEXT_SIZE];
  const char *texts[10];
  for (int i = 0; i < 10; i++) {
    MotifCopyText(copies[i], sizeof copies[i], MotifMessage(numbers[i]));
    texts[i] = copies[i];
  }
  build(file, texts);
}

void MotifFileWithSelectionButton::build(const char *file, const char *const texts[10]) {
  MotifCopyText(fileName, sizeof fileName, file);
  for (int i = 0; i < 8; i++) MotifCopyText(dialogTexts[i], sizeof dialogTexts[i], texts[i + 2]);
  MotifLineForm *upper = nullptr;
  MotifLineForm *lower = nullptr;
  addRowForm(&upper, nullptr);
  addRowForm(&lower, nullptr);
  if (upper == nullptr || lower == nullptr) return;
  textLabel = new MotifLabel(upper, nullptr, texts[0], 'C');
  *upper += textLabel;
  upper->addCharSpace(1);
  button = new MotifPushButton(upper, nullptr, texts[1], push_button_cb, this);
  *upper += button;
  upper->addCharSpace(1);
  lower->addCharSpace(1);
  fileLabel = new MotifLabel(lower, nullptr, fileName[0] != '\0' ? fileName : " ", 'L');
  *lower += fileLabel;
  upper->Arrange(-2);
  lower->Arrange(-2);
  Arrange(-2);
  manage();
}

void MotifFileWithSelectionButton::setFilename(const char *file) {
  if (file == nullptr) return;
  MotifCopyText(fileName, sizeof fileName, file);
  if (fileLabel != nullptr) fileLabel->setLabel(fileName[0] != '\0' ? fileName : " ");
}

void MotifFileWithSelectionButton::getFilename(char *buf, int len) { MotifCopyText(buf, len, fileName); }

void MotifFileWithSelectionButton::PushButtonCB() {
  char path[MOTIF_FILE_NAME_SIZE];
  MotifCopyText(path, sizeof path, fileName);
  int chosen = MotifFileSelectionDialog::DoFileSelection(
      application, application, path, sizeof path, directories, dialogTexts[0], dialogTexts[1], dialogTexts[2],
      dialogTexts[3], dialogTexts[4], dialogTexts[5], dialogTexts[6], dialogTexts[7]);
  if (chosen == 1) setFilename(path);
}

void MotifFileWithSelectionButton::push_button_cb(Widget, XtPointer clientData, XtPointer) {
  static_cast<MotifFileWithSelectionButton *>(clientData)->PushButtonCB();
}
