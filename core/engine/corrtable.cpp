// The server correlation table's operations that stand apart from its slots.
#include "corrtable.h"

#include <cassert>

#include "kvtypes.h"
#include "mem.h"
#include "trace.h"

int ctTempSetFromNode(corrSTable_t *table, Sess_o *sess, const char *nodeName) {
  assert(table != nullptr && table->privData != nullptr);
  corrSPrivate *data = table->privData;
  if (data->nodeName != nullptr) KVO_FREE(data->nodeName);
  data->nodeName = nullptr;
  data->sess = sess;
  if (nodeName == nullptr) return 0;
  data->nodeName = KVO_STRDUP(nodeName);
  return data->nodeName != nullptr ? 0 : RC_NO_MEMORY;
}
