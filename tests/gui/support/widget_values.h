// Values read back from Motif widgets by the GUI tests.
#pragma once

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

namespace guitest {

// The text of a widget's XmNlabelString; "(none)" when it has none.
inline std::string labelText(Widget w) {
  XmString label = nullptr;
  XtVaGetValues(w, XmNlabelString, &label, nullptr);
  if (label == nullptr) return "(none)";
  char *text =
      static_cast<char *>(XmStringUnparse(label, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
  XmStringFree(label);
  std::string result = text != nullptr ? text : "";
  XtFree(text);
  return result;
}

// A widget's geometry resources.
inline Dimension widthOf(Widget w) {
  Dimension width = 0;
  XtVaGetValues(w, XmNwidth, &width, nullptr);
  return width;
}
inline Dimension heightOf(Widget w) {
  Dimension height = 0;
  XtVaGetValues(w, XmNheight, &height, nullptr);
  return height;
}
inline Position xOf(Widget w) {
  Position x = 0;
  XtVaGetValues(w, XmNx, &x, nullptr);
  return x;
}

// The managed children of a composite widget, in creation order.
inline std::vector<Widget> managedChildren(Widget parent) {
  WidgetList list = nullptr;
  Cardinal count = 0;
  XtVaGetValues(parent, XmNchildren, &list, XmNnumChildren, &count, nullptr);
  std::vector<Widget> widgets;
  for (Cardinal i = 0; i < count; i++)
    if (XtIsManaged(list[i])) widgets.push_back(list[i]);
  return widgets;
}

}  // namespace guitest
