#include "optformats.h"

optFormatValues optFormats;
