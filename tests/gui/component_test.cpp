// Holds the display: 24
//
// Tests of the root classes around real widgets: a component never destroys
// its widget, a bare MotifBasic does, and the widget operations reach Xt.
#include "widget_test.h"

#include <X11/Shell.h>
#include <Xm/Label.h>

namespace guitest {
namespace {

void noteDestroyed(Widget, XtPointer data, XtPointer) { *static_cast<int *>(data) = 1; }

class Component : public WidgetTest {
 protected:
  // A label in a shell of its own, with a flag that its destruction sets.
  Widget makeLabel(int *destroyed) {
    shell = XtVaCreatePopupShell("holder", topLevelShellWidgetClass, topLevel, XmNx, 10, XmNy, 100, nullptr);
    Widget label = XtVaCreateWidget("label", xmLabelWidgetClass, shell, XmNwidth, 60, XmNheight, 30, nullptr);
    XtAddCallback(label, XmNdestroyCallback, noteDestroyed, destroyed);
    return label;
  }
  // A new wrapper of the label, its widget managed.
  template <class Wrapper>
  Wrapper *wrapManaged(Widget label) {
    Wrapper *wrapper = new Wrapper("label");
    if (wrapper == nullptr) return nullptr;
    wrapper->setWidget(label);
    wrapper->manage();
    return wrapper;
  }
  Widget shell = nullptr;
};

TEST_F(Component, DeletingAComponentLeavesItsManagedWidgetAlive) {
  START_APPLICATION(24);
  int destroyed = 0;
  Widget label = makeLabel(&destroyed);
  MotifComponent *component = wrapManaged<MotifComponent>(label);
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(component->isManaged(), 1);
  delete component;
  pumpFor(20);
  EXPECT_EQ(destroyed, 0);
  EXPECT_TRUE(XtIsManaged(label));

  // The widget goes with its shell.
  XtDestroyWidget(shell);
  pumpFor(20);
  EXPECT_EQ(destroyed, 1);
}

TEST_F(Component, DeletingABareBasicObjectDestroysItsWidget) {
  START_APPLICATION(24);
  int destroyed = 0;
  Widget label = makeLabel(&destroyed);
  MotifBasic *basic = wrapManaged<MotifBasic>(label);
  ASSERT_NE(basic, nullptr);
  EXPECT_TRUE(XtIsManaged(label));
  basic->unmanage();
  EXPECT_FALSE(XtIsManaged(label));
  delete basic;
  EXPECT_EQ(destroyed, 1);
}

TEST_F(Component, OperationsReachTheWidget) {
  START_APPLICATION(24);
  int destroyed = 0;
  Widget label = makeLabel(&destroyed);
  MotifComponent *component = new MotifComponent;
  ASSERT_NE(component, nullptr);
  component->setWidget(label);
  EXPECT_EQ(component->isManaged(), 0);
  component->manage();
  EXPECT_EQ(component->isManaged(), 1);
  show(shell);

  component->insensitive();
  EXPECT_FALSE(XtIsSensitive(label));
  component->sensitive();
  EXPECT_TRUE(XtIsSensitive(label));

  component->setShadowThickness(5);
  component->setPosition(7, 9);
  Dimension thickness = 0;
  Position x = 0, y = 0;
  XtVaGetValues(label, XmNshadowThickness, &thickness, XmNx, &x, XmNy, &y, nullptr);
  EXPECT_EQ(thickness, 5);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 9);

  XWindowAttributes attributes;
  component->unmap();
  XGetWindowAttributes(display, XtWindow(label), &attributes);
  EXPECT_EQ(attributes.map_state, IsUnmapped);
  component->map();
  XGetWindowAttributes(display, XtWindow(label), &attributes);
  EXPECT_EQ(attributes.map_state, IsViewable);

  component->unmanage();
  EXPECT_EQ(component->isManaged(), 0);
  // Nothing clears the field by itself; widgetDestroyed does.
  component->widgetDestroyed();
  EXPECT_EQ(component->getWidget(), nullptr);
  EXPECT_EQ(component->isManaged(), 0);
  delete component;
  EXPECT_EQ(destroyed, 0);
}

}  // namespace
}  // namespace guitest
