/*
 * Hands out the address of each format value, choosing option object or fallback anew on every
 * call, so a pointer kept across the object's creation goes stale.
 */
#include "optformats.h"

#include "options.h"

optFormatValues optFormats;

int32_t *optDateFormatP(void) {
  clientOptions *options = optGetThreadOptionP();
  return options != nullptr ? &options->date_format : &optFormats.dateFormat;
}

int32_t *optTimeFormatP(void) {
  clientOptions *options = optGetThreadOptionP();
  return options != nullptr ? &options->time_format : &optFormats.timeFormat;
}

int32_t *optNumberFormatP(void) {
  clientOptions *options = optGetThreadOptionP();
  return options != nullptr ? &options->number_format : &optFormats.numberFormat;
}
