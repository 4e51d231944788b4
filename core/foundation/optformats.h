// The option values DATEFORMAT, TIMEFORMAT and NUMBERFORMAT, which the locale,
// date and message layers read. The option object fills them when it sets
// those options; until then they hold 0 (not chosen).
#pragma once

#include <cstdint>

struct optFormatValues {
  int32_t dateFormat;
  int32_t timeFormat;
  int32_t numberFormat;
};

extern optFormatValues optFormats;
