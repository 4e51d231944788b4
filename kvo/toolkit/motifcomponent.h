// The root classes of the graphical toolkit: every toolkit object wraps one
// Xt/Motif widget.
//
// Objects are allocated through the class-scope operator new below: a
// zero-filled block from MemAlloc, or NULL when memory runs out. Because the
// operator is noexcept, a new-expression that gets NULL yields NULL and runs
// no constructor, and constructors may rely on fields they do not set being
// zero. The global operator new is left alone.
#pragma once

#include <X11/Intrinsic.h>

#include <cstddef>

class MotifBasic {
 public:
  static void *operator new(std::size_t size) noexcept;
  // The tags name the allocating routine, the allocated type and a comment.
  static void *operator new(std::size_t size, const char *procedure, const char *type, const char *comment) noexcept;
  static void operator delete(void *p) noexcept;
  static void operator delete(void *p, const char *procedure, const char *type, const char *comment) noexcept;

  explicit MotifBasic(const char *name);
  MotifBasic(const MotifBasic &) = delete;
  MotifBasic &operator=(const MotifBasic &) = delete;

  // Slot order: destructor, manage, unmanage, setWidget.
  virtual ~MotifBasic();
  virtual void manage();
  virtual void unmanage();
  virtual void setWidget(Widget w);

  Widget getWidget() const { return widget; }
  const char *getName() const { return name; }

 protected:
  // A heap copy of the widget name given to the constructor, or none.
  char *name;
  // The wrapped widget; not owned: widgets belong to the Xt widget tree.
  Widget widget;
};

class MotifComponent : public MotifBasic {
 public:
  MotifComponent();
  explicit MotifComponent(const char *name);

  // The slot order is part of the class; derived classes keep it and append
  // their own operations.
  ~MotifComponent() override;
  void manage() override;
  void unmanage() override;
  void setWidget(Widget w) override;
  virtual void widgetDestroyed();
  virtual int isManaged();
  virtual void map();
  virtual void unmap();
  virtual void sensitive();
  virtual void insensitive();
  virtual void activate();
  virtual const char *className();

  void setShadowThickness(int thickness);
  void setPosition(int x, int y);

 protected:
  // No destroy callback is registered: a component never learns by itself
  // that Xt destroyed its widget.
  void installDestroyHandler();
  static void widgetDestroyedCallback(Widget w, XtPointer clientData, XtPointer callData);
};

// Deletes every component of a child list (through the virtual
// destructors) and frees the list; the list pointer and count end at NULL
// and 0.
void MotifDeleteComponents(MotifComponent ***children, int *count);
