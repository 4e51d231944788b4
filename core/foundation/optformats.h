// The option values DATEFORMAT, TIMEFORMAT and NUMBERFORMAT, which the locale,
// date and message layers read. They are fields of the option object; a
// process without one (before start-up has made it, tools, tests) uses
// optFormats, which starts at 0 (not chosen).
#pragma once

#include <cstdint>

struct optFormatValues {
  int32_t dateFormat;
  int32_t timeFormat;
  int32_t numberFormat;
};

extern optFormatValues optFormats;

// The values in force: the fields of the process's option object
// (optionObjectP) when it has one, else optFormats (a program before its
// option object exists, tools and tests). Read and written through these.
int32_t *optDateFormatP(void);
int32_t *optTimeFormatP(void);
int32_t *optNumberFormatP(void);
