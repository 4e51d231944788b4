// The root classes of the graphical toolkit.
#include "motifcomponent.h"

#include <Xm/Xm.h>

#include <climits>
#include <cstring>

#include "motifmemory.h"

// ---- Object memory -----------------------------------------------------------

void *MotifBasic::operator new(std::size_t size) noexcept {
  // The cast below would cut a larger size down to its low bits and give a block too small for the
  // object, so such a size fails here as if memory had run out.
  if (size > UINT_MAX) return nullptr;
  return MemAlloc(unsigned(size), 1, nullptr, nullptr, nullptr);
}

void *MotifBasic::operator new(std::size_t size, const char *procedure, const char *type,
                               const char *comment) noexcept {
  if (size > UINT_MAX) return nullptr;
  return MemAlloc(unsigned(size), 1, type, procedure, comment);
}

void MotifBasic::operator delete(void *p) noexcept { MemFree(p, nullptr); }

// The language calls this form only when a constructor throws after the matching tagged new. A
// plain delete uses the one-argument form above, even for objects allocated with tags.
void MotifBasic::operator delete(void *p, const char *, const char *, const char *comment) noexcept {
  MemFree(p, comment);
}

// ---- MotifBasic ----------------------------------------------------------------

MotifBasic::MotifBasic(const char *name) : name(nullptr), widget(nullptr) {
  if (name != nullptr) this->name = MemStrdup(name, "char", "_name");
}

MotifBasic::~MotifBasic() {
  // A derived class whose widget must survive sets the pointer to NULL before this runs, as
  // ~MotifComponent does.
  if (widget != nullptr) XtDestroyWidget(widget);
  widget = nullptr;
  MemCheckForDelete(name, "_name");
  MemFree(name, "_name");
  name = nullptr;
}

// The widget must be set before this call; the MotifComponent override adds the NULL test.
void MotifBasic::manage() { XtManageChild(widget); }

void MotifBasic::unmanage() { XtUnmanageChild(widget); }

void MotifBasic::setWidget(Widget w) { widget = w; }

// ---- MotifComponent -----------------------------------------------------------

MotifComponent::MotifComponent() : MotifBasic(nullptr) {}

MotifComponent::MotifComponent(const char *name) : MotifBasic(name) {}

MotifComponent::~MotifComponent() {
  // The widget stays with its widget tree; the base destructor then finds
  // nothing to destroy.
  widget = nullptr;
}

void MotifComponent::manage() {
  if (widget != nullptr) XtManageChild(widget);
}

void MotifComponent::unmanage() {
  if (widget != nullptr) XtUnmanageChild(widget);
}

void MotifComponent::setWidget(Widget w) {
  widget = w;
  if (w != nullptr) installDestroyHandler();
}

void MotifComponent::widgetDestroyed() { widget = nullptr; }

int MotifComponent::isManaged() { return widget != nullptr && XtIsManaged(widget) ? 1 : 0; }

void MotifComponent::map() {
  // XtWindow is 0 until the widget is realized. A call before that is dropped, not remembered for
  // later.
  if (widget != nullptr && XtWindow(widget) != 0) XMapWindow(XtDisplay(widget), XtWindow(widget));
}

void MotifComponent::unmap() {
  if (widget != nullptr && XtWindow(widget) != 0) XUnmapWindow(XtDisplay(widget), XtWindow(widget));
}

void MotifComponent::sensitive() {
  if (widget != nullptr) XtSetSensitive(widget, True);
}

void MotifComponent::insensitive() {
  if (widget != nullptr) XtSetSensitive(widget, False);
}

void MotifComponent::activate() {
  if (widget != nullptr) XmProcessTraversal(widget, XmTRAVERSE_CURRENT);
}

const char *MotifComponent::className() { return "MotifComponent"; }

void MotifComponent::setShadowThickness(int thickness) {
  // Dimension is an unsigned 16-bit type, so the useful range is 0 to 65535; -1 would become
  // 65535.
  if (widget != nullptr) XtVaSetValues(widget, XmNshadowThickness, Dimension(thickness), nullptr);
}

void MotifComponent::setPosition(int x, int y) {
  if (widget != nullptr) XtVaSetValues(widget, XmNx, Position(x), XmNy, Position(y), nullptr);
}

void MotifComponent::installDestroyHandler() {}

void MotifComponent::widgetDestroyedCallback(Widget, XtPointer clientData, XtPointer) {
  static_cast<MotifComponent *>(clientData)->widgetDestroyed();
}

// The array itself must come from the Mem allocator, because MemFree releases it, and the children
// must be heap objects. Both arguments are passed by address so that the owner's own fields are
// cleared and a second call finds no child to delete.
void MotifDeleteComponents(MotifComponent ***children, int *count) {
  for (int i = 0; i < *count; i++) {
    MemCheckForDelete((*children)[i], "child");
    delete (*children)[i];
  }
  MemFree(*children, "children");
  *children = nullptr;
  *count = 0;
}
