/*
 * Keeps a timestamped list of verbs and notes in memory and turns it into text or a file. The
 * recording calls append under mutex_, and entries() copies the list out under the same lock.
 * text() formats such a copy line by line, so neither formatting nor file output holds the mutex.
 * writeTo() puts that text in a temporary file and renames it over the target only once each step
 * before has succeeded.
 */
#include "transcript.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace peer {

void Transcript::record(Direction direction, uint32_t code, const Bytes &bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The clock is read with the lock held, so entries stand in the order their times were taken,
  // whichever thread records them.
  if (enabled_) entries_.push_back({std::chrono::system_clock::now(), direction, code, bytes});
}

void Transcript::note(const std::string &text) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back({std::chrono::system_clock::now(), Direction::note, 0, Bytes(text.begin(), text.end())});
}

void Transcript::setEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  enabled_ = enabled;
}

std::vector<TranscriptEntry> Transcript::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_;
}

void Transcript::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

std::string hexText(const Bytes &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // High half first: 0xA5 becomes "a5".
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
  }
  return text;
}

std::string Transcript::line(const TranscriptEntry &entry) {
  using namespace std::chrono;
  auto sinceEpoch = duration_cast<microseconds>(entry.time.time_since_epoch());
  // 1,500,000 microseconds split into 1 second and 500000; the format pads the rest to six digits,
  // so 42 microseconds print as .000042.
  time_t seconds = static_cast<time_t>(sinceEpoch.count() / 1000000);
  long micro = static_cast<long>(sinceEpoch.count() % 1000000);
  struct tm parts;
  gmtime_r(&seconds, &parts);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, micro);
  if (entry.direction == Direction::note)
    return std::string(stamp) + " note " + std::string(entry.bytes.begin(), entry.bytes.end()) + "\n";
  return std::string(stamp) + (entry.direction == Direction::received ? " in " : " out ") +
         std::to_string(entry.code) + " " + hexText(entry.bytes) + "\n";
}

std::string Transcript::text() const {
  std::string all;
  // entries() takes and releases the lock itself, and its copy lives until the loop ends. Holding
  // mutex_ here as well would deadlock, since std::mutex is not recursive.
  for (const TranscriptEntry &entry : entries()) all += line(entry);
  return all;
}

namespace {

int writeAll(int descriptor, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take fewer bytes than asked, so each round goes on from done.
    ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
    if (written < 0) {
      // A signal came before anything was written; the same range is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(written);
  }
  return 0;
}

}  // namespace

int Transcript::writeTo(const std::string &path) const {
  std::string temporary = path + ".new." + std::to_string(::getpid());
  // A leftover of an earlier run with the same process id would block O_EXCL.
  ::unlink(temporary.c_str());
  int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (descriptor < 0) return errno;
  int rc = writeAll(descriptor, text());
  // The data must reach the disk before the rename, or a crash could leave path naming an
  // incomplete file. From here on rc keeps the first failure, and close runs whatever happened
  // before.
  if (rc == 0 && ::fsync(descriptor) != 0) rc = errno;
  if (::close(descriptor) != 0 && rc == 0) rc = errno;
  if (rc == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) rc = errno;
  // rc already holds the error, so the errno of this unlink cannot replace it.
  if (rc != 0) ::unlink(temporary.c_str());
  return rc;
}

}  // namespace peer
