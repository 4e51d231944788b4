// Holds the display: 24
// Holds the display: mwm
//
// Tests of the file selection dialog on real widgets: the directory that a
// selection sets, the hidden Help button, the window-manager decorations
// under mwm, the modal DoFileSelection ended by OK, Cancel and a
// window-manager close, bounded copies of the chosen path, and the file
// name field with its selection button.
#include "widget_test.h"
#include "widget_values.h"

#include <X11/Shell.h>
#include <Xm/FileSB.h>
#include <Xm/MwmUtil.h>
#include <Xm/PushB.h>
#include <Xm/TextF.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "motifbuttons.h"
#include "motiffilesel.h"
#include "motiflabel.h"
#include "motiflineform.h"
#include "motifmemory.h"

namespace guitest {
namespace {

std::string directoryOf(Widget dialog) {
  XmString value = nullptr;
  XtVaGetValues(dialog, XmNdirectory, &value, nullptr);
  char *text = nullptr;
  XmStringGetLtoR(value, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &text);
  XmStringFree(value);
  std::string result = text != nullptr ? text : "";
  XtFree(text);
  // Motif may end the directory with a '/'.
  if (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

// What runs inside the modal wait: a timer looks for the dialog and, once
// it is on show, acts on it.
// The dialog made by DoFileSelection under a parent widget, or NULL.
Widget modalDialog(Widget parent) {
  return XtNameToWidget(parent, "MotifFileSelectionDialog_popup.MotifFileSelectionDialog");
}

struct ModalScript {
  XtAppContext context;
  Widget parent;
  std::function<void(Widget dialog)> action;
  bool done = false;
  int attempts = 0;
};

void runScript(XtPointer data, XtIntervalId *) {
  auto *script = static_cast<ModalScript *>(data);
  Widget dialog = modalDialog(script->parent);
  if (dialog == nullptr || !XtIsRealized(dialog) || !XtIsManaged(dialog)) {
    // The modal wait cannot be left from here: a dialog that never shows
    // ends the test program rather than hanging it.
    if (++script->attempts > 100) {
      ADD_FAILURE() << "the file selection dialog did not show";
      std::abort();
    }
    XtAppAddTimeOut(script->context, 50, runScript, script);
    return;
  }
  script->done = true;
  script->action(dialog);
  // The modal wait checks its flag after each X event; a timer is none, so
  // one harmless event follows, as a real button press would bring its own.
  Display *display = XtDisplay(dialog);
  XEvent wake = {};
  wake.xclient.type = ClientMessage;
  wake.xclient.window = XtWindow(dialog);
  wake.xclient.message_type = XInternAtom(display, "KVO_TEST_WAKE", False);
  wake.xclient.format = 32;
  XSendEvent(display, XtWindow(dialog), False, NoEventMask, &wake);
  XFlush(display);
}

class FileSelection : public WidgetTest {
 protected:
  void TearDown() override {
    delete form;
    form = nullptr;
    WidgetTest::TearDown();
  }
  void makeForm() {
    shell = XtVaCreatePopupShell("files", topLevelShellWidgetClass, topLevel, XmNx, 30, XmNy, 30, nullptr);
    form = new MotifLineForm(shell, "form");
    show(shell);
  }
  MotifFileSelectionDialog *makeDialog() {
    return new MotifFileSelectionDialog(form, "chooser", nullptr, nullptr, nullptr, 0, "Filter", "Directories",
                                        "Files", "Selection", "OK", "Filter", "Cancel");
  }
  // Runs DoFileSelection with a script acting on the dialog once it shows.
  int runModal(char *path, int size, std::function<void(Widget)> action) {
    ModalScript script{appContext, form->getWidget(), std::move(action)};
    XtAppAddTimeOut(appContext, 100, runScript, &script);
    int result = MotifFileSelectionDialog::DoFileSelection(form, app, path, size, 0, "Choose", "Filter", "Dirs",
                                                           "Files", "Selection", "OK", "Filter", "Cancel");
    EXPECT_TRUE(script.done);
    return result;
  }
  // Answers the dialog as its OK or Cancel button does: the dialog's own
  // callback with the selection text as its value.
  static void chooseAndPress(Widget dialog, const char *path, unsigned char child) {
    XmFileSelectionBoxCallbackStruct answer = {};
    answer.reason = child == XmDIALOG_OK_BUTTON ? XmCR_OK : XmCR_CANCEL;
    answer.value = XmStringCreateLocalized(const_cast<char *>(path));
    XtCallCallbacks(dialog, child == XmDIALOG_OK_BUTTON ? XmNokCallback : XmNcancelCallback, &answer);
    XmStringFree(answer.value);
  }
  Widget shell = nullptr;
  MotifLineForm *form = nullptr;
};

TEST_F(FileSelection, SelectionSetsTheDirectory) {
  START_APPLICATION(24);
  makeForm();
  MotifFileSelectionDialog *dialog = makeDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(XtIsManaged(dialog->getWidget()));
  EXPECT_FALSE(XtIsManaged(XmFileSelectionBoxGetChild(dialog->getWidget(), XmDIALOG_HELP_BUTTON)));
  EXPECT_EQ(labelText(XmFileSelectionBoxGetChild(dialog->getWidget(), XmDIALOG_OK_BUTTON)), "OK");
  // Motif takes only directories that exist.
  std::string levels = workDir + "/a/b/c";
  ASSERT_EQ(system(("mkdir -p " + levels).c_str()), 0);
  const struct {
    std::string path;
    std::string directory;
  } cases[] = {
      {levels + "/d", levels},
      {"name", "/"},
      {"/name", "/"},
      {"/usr/", "/usr"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    dialog->setPath("/tmp");
    dialog->setSelection(c.path.c_str());
    EXPECT_EQ(directoryOf(dialog->getWidget()), c.directory);
  }
  dialog->setPath("/tmp");
  dialog->setSelection("");
  EXPECT_EQ(directoryOf(dialog->getWidget()), "/tmp");
  dialog->setPath("");
  EXPECT_EQ(directoryOf(dialog->getWidget()), "/");
  dialog->setPath("/tmp");
  dialog->setPath(nullptr);
  EXPECT_EQ(directoryOf(dialog->getWidget()), "/");
  char buf[8] = "xx";
  dialog->getSelection(buf, sizeof buf);
  EXPECT_STREQ(buf, "");
  delete dialog;
}

TEST_F(FileSelection, DecorationsUnderTheWindowManager) {
  START_APPLICATION_UNDER_WINDOW_MANAGER();
  makeForm();
  MotifFileSelectionDialog *dialog = makeDialog();
  ASSERT_NE(dialog, nullptr);
  int decorations = 0;
  XtVaGetValues(XtParent(dialog->getWidget()), XmNmwmDecorations, &decorations, nullptr);
  EXPECT_EQ(decorations & 0x7F, 0x0E);
  dialog->manage();
  Widget dialogShell = XtParent(dialog->getWidget());
  ASSERT_TRUE(pumpUntil([&] { return XtIsRealized(dialogShell); }));
  std::vector<long> hints = propertyItems(XtWindow(dialogShell), "_MOTIF_WM_HINTS");
  ASSERT_GE(hints.size(), 3u);
  EXPECT_TRUE(hints[0] & MWM_HINTS_DECORATIONS);
  EXPECT_EQ(hints[2] & 0x7F, 0x0E);
  dialog->unmanage();
  delete dialog;
}

TEST_F(FileSelection, OkReturnsTheChosenPathAndCancelNothing) {
  START_APPLICATION(24);
  makeForm();
  char path[64] = "/etc/hosts";
  std::string startDirectory;
  int result = runModal(path, sizeof path, [&](Widget dialog) {
    startDirectory = directoryOf(dialog);
    chooseAndPress(dialog, "/var/tmp/chosen", XmDIALOG_OK_BUTTON);
  });
  EXPECT_EQ(result, 1);
  EXPECT_STREQ(path, "/var/tmp/chosen");
  EXPECT_EQ(startDirectory, "/etc");
  // The dialog is gone afterwards.
  EXPECT_EQ(modalDialog(form->getWidget()), nullptr);

  result = runModal(path, sizeof path,
                    [&](Widget dialog) { chooseAndPress(dialog, "/var/tmp/other", XmDIALOG_CANCEL_BUTTON); });
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(path, "");

  // A chosen path longer than the buffer comes back cut and terminated.
  char small[8] = "";
  result = runModal(small, sizeof small,
                    [&](Widget dialog) { chooseAndPress(dialog, "/var/tmp/long-name", XmDIALOG_OK_BUTTON); });
  EXPECT_EQ(result, 1);
  EXPECT_STREQ(small, "/var/tm");
}

TEST_F(FileSelection, WindowManagerCloseEndsTheWait) {
  START_APPLICATION_UNDER_WINDOW_MANAGER();
  makeForm();
  char path[64] = "/etc/hosts";
  std::chrono::steady_clock::time_point sent;
  int result = runModal(path, sizeof path, [&](Widget dialog) {
    sent = std::chrono::steady_clock::now();
    sendDeleteWindow(XtParent(dialog));
  });
  auto waited = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(path, "");
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 1000);
}

TEST_F(FileSelection, FileFieldKeepsItsNameUnlessOkIsPressed) {
  START_APPLICATION(24);
  makeForm();
  auto *field = new MotifFileWithSelectionButton(form, "logfile", app, "/var/log/kvo.log", 0, "Log file",
                                                 "Browse...", "Choose", "Filter", "Dirs", "Files", "Selection",
                                                 "OK", "Filter", "Cancel");
  *form += field;
  form->Arrange('C', 0);
  pumpFor(50);
  EXPECT_EQ(labelText(field->getFileLabel()->getWidget()), "/var/log/kvo.log");
  EXPECT_EQ(labelText(field->getButton()->getWidget()), "Browse...");
  ModalScript cancel{appContext, topLevel,
                     [&](Widget dialog) { chooseAndPress(dialog, "/tmp/other", XmDIALOG_CANCEL_BUTTON); }};
  XtAppAddTimeOut(appContext, 100, runScript, &cancel);
  XtCallCallbacks(field->getButton()->getWidget(), XmNactivateCallback, nullptr);
  EXPECT_TRUE(cancel.done);
  char name[MOTIF_FILE_NAME_SIZE];
  field->getFilename(name, sizeof name);
  EXPECT_STREQ(name, "/var/log/kvo.log");

  ModalScript ok{appContext, topLevel,
                 [&](Widget dialog) { chooseAndPress(dialog, "/tmp/new.log", XmDIALOG_OK_BUTTON); }};
  XtAppAddTimeOut(appContext, 100, runScript, &ok);
  XtCallCallbacks(field->getButton()->getWidget(), XmNactivateCallback, nullptr);
  EXPECT_TRUE(ok.done);
  field->getFilename(name, sizeof name);
  EXPECT_STREQ(name, "/tmp/new.log");
  EXPECT_EQ(labelText(field->getFileLabel()->getWidget()), "/tmp/new.log");

  std::string longName(600, 'n');
  field->setFilename(longName.c_str());
  field->getFilename(name, sizeof name);
  EXPECT_EQ(std::string(name), std::string(499, 'n'));
  char small[4];
  field->getFilename(small, sizeof small);
  EXPECT_STREQ(small, "nnn");
  field->setFilename("");
  EXPECT_EQ(labelText(field->getFileLabel()->getWidget()), " ");
  field->setFilename(nullptr);
  field->getFilename(small, sizeof small);
  EXPECT_STREQ(small, "");
}

}  // namespace
}  // namespace guitest
