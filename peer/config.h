// The stand-in's configuration file: one setting per line, a keyword and
// its values separated by blanks; empty lines and lines starting with '#'
// are skipped. Every keyword also has a field in ServerOptions, so the
// library's users set the same things directly.
//
//   port 1500                     listen on this port (0: a free one)
//   store /var/tmp/kvopeer        keep the store in this directory
//   transcript /tmp/t.txt         write the transcript there after each connection
//   transcript off                record no verbs (notes still are)
//   max-verb 1048576              the largest verb accepted
//   node ALPHA secret [expired]   a registered node and its password
//   open-registration yes|no
//   authentication on|off
//   function-map 0DC8...          the server's 16-byte function map, 32 hex digits
//   code-set 21|22                ASCII or EBCDIC
//   event 14001 14500 ...         message numbers set in the event vector
//   event-vector 00FF...          the whole vector, 250 hex digits
//   clock 1767225600|now          seconds since the epoch for every date sent
//   fault 1:19:abort=5            a fault rule (see faults.h)
//   file-space ALPHA /home [DG/UX [20261227193000]]
//                                 a file space the node has from the start, with
//                                 its type and the date (YYYYMMDDHHMMSS) of its
//                                 last incremental backup when given
//   known-classes ALPHA 1 2       the class ids its inserts may name
//   known-copy-groups ALPHA 7 8   the copy-group ids they may name
//                                 (without them: those of the node's policy set)
//   schedule ALPHA NIGHTLY 1767225600 60 1 [OPTIONS [OBJECTS...]]
//                                 a schedule: node, name, window start (seconds
//                                 since the epoch), window minutes, action; the
//                                 options text is one word, the objects text
//                                 the rest of the line (repeatable); in a
//                                 schedule's name, here and in the rows after
//                                 it, \n stands for a newline and \\ for a
//                                 backslash
//   schedule-minutes ALPHA NIGHTLY 90 30 0
//                                 the minutes to the window that the node's
//                                 successive pending queries find (the last
//                                 repeats); after the schedule row
//   schedule-overrides ALPHA NIGHTLY 2 5 -1 1
//                                 the schedule's MAXCMDRETRIES RETRYPERIOD
//                                 QUERYSCHEDPERIOD (-1: not set) and MODE
//   schedule-options ALPHA NIGHTLY -subdir=yes -prescheduleCmd='a b'
//                                 its options text, the rest of the line
//   schedule-listing ALPHA NIGHTLY 3 2 1 1 5 6 [DESCRIPTION...]
//                                 what the schedule listing shows of it:
//                                 priority, duration count and unit, period
//                                 count and unit, weekday code, description
//   scheduling-defaults -1 -1 12 0
//                                 what a pending query finds when nothing is
//                                 pending: MAXCMDRETRIES RETRYPERIOD
//                                 QUERYSCHEDPERIOD (-1: not set) MODE
//   query-answers enhanced|old    query answers in the layouts 89/195 or 14/13
//   description-confirm 10        a Confirm after every 10 archive-description answers
//   server-timeout 60             the communication time-out sent at sign-on; a
//                                 session silent that long is dropped
//   offline-destination TAPEPOOL  inserts to this destination wait for a mount
//   mount-delay 100               milliseconds such a wait takes
//   restartable ALPHA /home /home/u/* [/tmp/to/]
//                                 a restartable restore of the node from the
//                                 start: file space, source and destination
//                                 as the client names them (store.h)
//   restore-failure /u/*.log 12   restoring an object whose path and name
//                                 match fails with that EndObjData reason
//   archive-delete no             the node may not delete its archive copies
//                                 (SignOnResp's setting 2; yes, the default, is 1)
//   administrator ADMIN secret [expired]
//                                 an administrator and its password (without
//                                 any, administrators sign on as nodes)
//
// Answers to administrative commands: "admin-answer COMMAND TEXT" begins the
// answer to that command (upper-cased; a '*' at its end matches every
// command that begins with the rest), "console-stream" and "mount-stream"
// the stream sent after the sign-on of a console or mount session. The rows
// after it add to the answer last begun, texts taken to the end of the line
// as written:
//   admin-text TEXT               a text record (type 1), '~' breaks lines
//   admin-terminal-text TEXT      a text for the terminal only (type 4)
//   admin-headed-text TEXT        a text with header (type 3)
//   admin-message 7 BACKUP ERW1234I TEXT
//                                 a server message: number, process, text
//   admin-end 0 5                 the end record: return code and count
//   admin-raw 07ff00              bytes as they stand
//   admin-table TITLE             a table record (type 2), then its columns
//   admin-column 10 1 HEADING     and rows: width, alignment (1 left, 2 right,
//   admin-row CELL | CELL ...     other centred) and heading; a row's cells:
//                                 text WORDS, unsigned N, signed N,
//                                 decimal PLACES TEXT, date|time|datetime
//                                 YYYY-MM-DD HH:MM:SS, skip, or
//                                 aggregate CELL ; CELL ...; the end cell
//                                 follows the last row
//   admin-confirm                 asked with the confirm flag set, the answer
//                                 is an end record with code 1
//   admin-split 5 5 12            the stream offsets where a new AdmCmdResp
//                                 starts (twice the same: an empty verb)
//   admin-cut 40                  the connection ends after 40 stream bytes
//   admin-commit-text COMMIT      the texts that commit and roll back the
//   admin-rollback-text ROLLBACK  commands sent without the commit flag
//
// The node policy rows (nodepolicy.h lists them) belong here too: "node
// NAME" without a password starts the rows about NAME's policy set, server
// options and access rules ("node *": every node without its own); before
// any such row they are about every node. A registering "node" row with a
// password does not change which node they are about.
#pragma once

#include <string>

#include "serveroptions.h"

namespace peer {

// Applies one line; false with the reason in error. policyNode is the node
// the node policy rows are about, kept from line to line.
bool applyConfigurationLine(const std::string &line, ServerOptions &options, std::string &policyNode,
                            std::string &error);
// The same for a line read on its own (its policy rows are about every node).
bool applyConfigurationLine(const std::string &line, ServerOptions &options, std::string &error);
// Applies every line of the file at path; false with "path:line: reason".
bool loadConfiguration(const std::string &path, ServerOptions &options, std::string &error);

}  // namespace peer
