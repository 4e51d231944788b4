// The stand-in's session on arbitrary verb streams from a client: every
// decoder must stay inside the verb it reads, every answer must be a whole
// short verb, and whatever is committed keeps passwords within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bigendian.h"
#include "framing.h"
#include "peersession.h"

namespace {

void checkAnswer(const peer::Bytes &answer) {
  if (answer.size() < peer::shortHeaderSize || GetTwo(answer.data()) != answer.size() ||
      answer[3] != peer::verbMark)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const peer::ServerOptions options = [] {
    peer::ServerOptions settings;
    settings.nodes = {{"ALPHA", "SECRET", false, ""}, {"BRAVO", "OLD", true, ""}};
    settings.openRegistration = true;
    settings.fixedTime = 1;
    peer::Schedule schedule;
    schedule.node = "ALPHA";
    schedule.name = "NIGHTLY";
    settings.schedules = {schedule};
    return settings;
  }();
  peer::NodeTable nodes(options.nodes, options.openRegistration);
  peer::ScheduleBook schedules(options.schedules);
  peer::Store store;
  store.addFileSpace("", "/home");
  peer::Session session(options, nodes, store, &schedules);
  peer::VerbReader reader(1 << 16);
  reader.feed(data, size);
  peer::Verb verb;
  while (reader.next(verb) == peer::FrameStatus::verb) {
    peer::Reply reply = session.handle(verb, peer::VerbEffects());
    for (const peer::Bytes &answer : reply.verbs) checkAnswer(answer);
    if (reply.afterSend) reply.afterSend(true);
    if (reply.end || !reply.violation.empty()) break;
  }
  for (const char *name : {"ALPHA", "BRAVO"}) {
    std::optional<peer::Node> node = nodes.find(name);
    if (!node || node->password.empty() || node->password.size() > peer::layouts::passwordMaximum) std::abort();
  }
  return 0;
}
