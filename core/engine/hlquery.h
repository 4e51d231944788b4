// High-level queries for the backup engine: the newest stored version of
// one directory object, limited by the process-wide to-date.
#pragma once

#include <cstdint>

#include "dates.h"
#include "fileio.h"
#include "filespec.h"
#include "qryresp.h"

struct Sess_o;

enum { HL_BACKUP = 11, HL_ARCHIVE = 10 };

// The to-date: queries take only versions stored up to it. The date is not
// copied; the caller keeps it alive while it is set.
void hlSettoDate(const nfDate *date);
void hlResettoDate(void);

// The newest version of the directory named by spec (kind 11 backup
// versions, 10 archive copies). 0 with its attributes and server record;
// 0 with a zeroed server record when every answer lay after the to-date;
// 2 when the server matched nothing; or a query error. spec takes the
// names of the answers that were kept.
int hlQryOneObj(Sess_o *sess, int kind, fileSpec_t *spec, uint8_t objectState, const char *node, const char *owner,
                uint8_t flag, Attrib *attrib, ServerAttrib *server, const char *description);

// The next answer of a backup query (archive false) or an archive query:
// its names (QRY_NAME_BUFFER_SIZE bytes each), attributes and server
// record; the answer reader's result (0, 121 at the end, 2 nothing found).
int hlNextAnswer(Sess_o *sess, bool archive, char *hl, char *ll, Attrib *attrib, ServerAttrib *server);

// Whether a server record from hlQryOneObj names a version (all zero: none).
bool hlIsHeld(const ServerAttrib *server);
