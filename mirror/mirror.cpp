#include "mirror/mirror.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <cstdio>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "mirror/case_fold.h"
#include "mirror/file_lines.h"

namespace mirror {
namespace {

constexpr size_t kCopyThreads = 4;
// Where the kernel takes no batches of reads, reading a small copy back is
// one wait on the disk each: more of them at once keep the disk's queue full.
constexpr size_t kReadBackThreads = 16;
// Copies read back together: where the file system takes them in one batch,
// one wait for all.
constexpr size_t kReadBackGroup = 64;
constexpr size_t kFilesPerThread = 8;  // fewer files per helper are not worth a thread

// How many helpers share `count` items with the calling thread, `threads`
// at most in all: small files cost a few system calls each, mostly waiting on
// the file system.
size_t Helpers(size_t count, size_t threads) {
  return count == 0 ? 0 : std::min(threads - 1, (count - 1) / kFilesPerThread);
}
constexpr char kTempPrefix[] = ".~robocopy-";
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempLength = sizeof kTempPrefix - 1 + 16 + sizeof kTempSuffix - 1;

// The separators a path is joined at: on Linux a backslash is a character of a name.
#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";
#else
constexpr std::string_view kSeparators = "/";
#endif

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || kSeparators.find(folder.back()) != std::string_view::npos ? folder + name
                                                                                     : folder + "/" + name;
}

std::string ChecksumPath(const std::string& destination) { return Join(Join(destination, kOwnFolder), kChecksumFile); }

// A file system's own folder at its root, left alone like "System Volume Information".
constexpr char kLostAndFound[] = "lost+found";

// Calls add(c) for each character of `name` as a file system that ignores
// letter case compares it: the key under which it finds a name.
template <typename Add>
void FoldCase(const std::string& name, const Add& add) {
  for (size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    const size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    char32_t c = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    bool valid = length > 0 && i + length <= name.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      valid = (next & 0xC0) == 0x80;
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid) {
      add(static_cast<char32_t>(0x110000 + byte));  // a byte that is no character stands for itself
      ++i;
      continue;
    }
    if (c >= 'a' && c <= 'z') {
      c -= 'a' - 'A';
    } else if (c >= 0x80) {
      c = UpCase(c);
    }
    add(c);
    i += length;
  }
}

std::u32string FoldedKey(const std::string& name) {
  std::u32string key;
  FoldCase(name, [&key](char32_t c) { key += c; });
  return key;
}

// A hash of the key, without making it: names that differ in it differ here
// but for a rare collision.
std::uint64_t FoldedHash(const std::string& name) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  FoldCase(name, [&hash](char32_t c) {
    hash ^= c;
    hash *= 1099511628211ull;
  });
  return hash;
}

}  // namespace

int Summary::ExitCode() const {
  int code = 0;
  if (files.copied > 0) code |= 1;
  if (files.extras > 0 || folders.extras > 0) code |= 2;
  if (files.failed > 0 || folders.failed > 0 || guarded) code |= 8;
  return code;
}

std::string TemporaryName(const std::string& name, std::int64_t size, FileTime mtime) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  auto mix = [&hash](const void* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      hash ^= static_cast<const unsigned char*>(data)[i];
      hash *= 1099511628211ull;
    }
  };
  mix(name.data(), name.size());
  mix(&size, sizeof size);
  mix(&mtime.seconds, sizeof mtime.seconds);
  mix(&mtime.nanoseconds, sizeof mtime.nanoseconds);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return kTempPrefix + std::string(hex) + kTempSuffix;
}

bool IsTemporaryName(const std::string& name) {
  if (name.size() != kTempLength || !name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  const std::string_view hex = std::string_view(name).substr(sizeof kTempPrefix - 1, 16);
  return std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Mirror::Mirror(const Options& options, std::ostream& errors, std::ostream& out)
    : options_(options), errors_(errors), out_(out) {}

Folder Mirror::OpenSource() const {
  try {
    return Folder::Open(options_.source);
  } catch (const std::system_error& e) {
    throw FatalError("ERROR : Accessing Source Directory " + options_.source + " : " + e.code().message());
  }
}

Folder Mirror::OpenDestination() const {
  try {
    try {
      return Folder::Open(options_.destination);
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::no_such_file_or_directory) throw;
      Folder::Create(options_.destination);
      return Folder::Open(options_.destination);
    }
  } catch (const std::system_error& e) {
    throw FatalError("ERROR : Accessing Destination Directory " + options_.destination + " : " + e.code().message());
  }
}

Summary Mirror::Run() {
  summary_ = {};
  Folder source = OpenSource();
  Folder destination = OpenDestination();
  // One run at a time on a destination: a second one would find the first's
  // files half made, or gone under it.
  destination.Hold();
  destinationRoot_ = destination.Id();
  destination_ = &destination;
  KeepRootPermissions(source, destination);
  try {
    sourcePath_ = source.PathIds();
  } catch (const std::system_error& e) {
    throw FatalError("ERROR : Accessing Source Directory " + options_.source + " : " + e.code().message());
  }
  ancestors_ = {sourcePath_.front()};
  checksums_.reset();
  checksumsUnreadable_ = false;
  wroteTo_.clear();
  extras_.clear();
  destinationFiles_ = 0;
  holding_.reset();
  if (options_.Holding()) {
    holding_.emplace([&destination] { return OwnFolder(destination); }, OwnFolderBits(destination),
                     options_.holdDays, out_, errors_);
    holding_->Trim(destination);
  }
  Writeback writeback(destination);
  writeback_ = &writeback;
  written_.clear();
  {
    ListAhead::Ticket<Listing> destinationListing =
        listAhead_.Start([&destination] { return ListOf(destination, Side::Destination); });
    Listing sourceListing = ListOf(source, Side::Source);
    MirrorFolder(source, destination, std::move(sourceListing), destinationListing.Take(), options_.source,
                 options_.destination);
  }
  RemoveExtras(destination);
  const std::error_code flushedMeanwhile = writeback.Stop();
  writeback_ = nullptr;
  FinishRun(destination, flushedMeanwhile);
  for (const std::string& mount : Folder::ReadThroughCache())
    summary_.notes.push_back("copies on " + mount + " were read back through the system's cache");
  if (holding_) holding_->Finish();
  holding_.reset();
  destination_ = nullptr;
  wroteTo_.clear();
  return summary_;
}

void Mirror::FinishRun(const Folder& destination, std::error_code error) {
  // Once per run rather than per file: a card pulled or power lost right
  // after the run must not find a file of the right size and time whose
  // bytes never reached it, for no later run would copy it again.
  const Counts& f = summary_.files;
  const Counts& d = summary_.folders;
  if (f.copied + f.extras + d.copied + d.extras > 0) {
    const auto flush = [&error](const Folder& folder) {
      try {
        folder.Flush();
      } catch (const std::system_error& e) {
        if (!error) error = e.code();
      }
    };
    // Every file system written to: a disk mounted inside the destination too.
    flush(destination);
    for (const auto& [device, folder] : wroteTo_) flush(folder);
    if (error) {
      Report("Flushing Destination Directory", options_.destination, error);
      ++summary_.folders.failed;
      ForgetWritten(destination);
    } else {
      VerifyWritten(destination);
    }
  }
  SaveChecksums(destination);
}

void Mirror::Wrote(const Folder& folder) {
  // Asked once per folder written to, not per file.
  const Identity id = IdOf(folder);
  if (id.device == destinationRoot_.device || wroteTo_.contains(id.device)) return;
  try {
    wroteTo_.emplace(id.device, folder.OpenBelow(""));
  } catch (const std::system_error&) {
    // Then left to the system's own write-back; the copies' read-back still checks them.
  }
}

void Mirror::KeepRootPermissions(const Folder& source, const Folder& destination) {
  try {
    const std::uint32_t wanted = source.Permissions() | 0700;  // owner access, so that it can be filled
    if (destination.Permissions() != wanted) destination.SetPermissions(wanted);
  } catch (const std::system_error& e) {
    Report("Copying Permissions", options_.destination, e.code());
    ++summary_.folders.failed;
  }
}

void Mirror::VerifyWritten(const Folder& destination) {
  std::vector<const Written*> unread;
  for (const Written& w : written_) {
    if (!w.copy.verified && !w.copy.digest.empty()) unread.push_back(&w);
  }
  // In groups that the file system reads together; each helper takes one
  // group at a time, as many helpers as copies ask for.
  const size_t groups = (unread.size() + kReadBackGroup - 1) / kReadBackGroup;
  const size_t helpers = groups == 0 ? 0 : std::min(groups - 1, Helpers(unread.size(), kReadBackThreads));
  std::mutex lock;
  crew_.ForEach(groups, helpers, [&](size_t group) {
    const size_t from = group * kReadBackGroup, to = std::min(unread.size(), from + kReadBackGroup);
    // Opened from the destination's root in one call, rather than through
    // its folder opened again for each copy.
    std::vector<Folder::ToReadBack> copies;
    for (size_t i = from; i < to; ++i) {
      copies.push_back({Listed(unread[i]->folder, unread[i]->name), unread[i]->copy.size, &unread[i]->copy.digest});
    }
    std::vector<std::error_code> outcome;
    try {
      outcome = destination.ReadBackEach(copies);
    } catch (const std::bad_alloc&) {
      // Not read back: as for a copy that could not be read.
      outcome.assign(copies.size(), std::make_error_code(std::errc::not_enough_memory));
    }
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = from; i < to; ++i) {
      const Written& w = *unread[i];
      const std::error_code& error = outcome[i - from];
      if (!error) {
        Checksums().Set(copies[i - from].path, w.copy.digest);
        continue;
      }
      // A copy that may not be the source's never stays under its name: the
      // next run, finding none, copies it again.
      Report("Verifying File", Join(w.folder, w.name), error);
      RemoveWritten(destination, w);
      --summary_.files.copied;
      ++summary_.files.failed;
      summary_.bytes.copied -= w.copied;
      summary_.bytes.failed += w.size;
    }
  });
}

ChecksumList& Mirror::Checksums() {
  if (checksums_) return *checksums_;
  checksums_.emplace();
  if (!kCopiesVerified) return *checksums_;
  try {
    const Folder& destination = *destination_;
    try {
      const Folder own = destination.OpenChild(kOwnFolder, false);
      checksums_->Load(own.ReadFile(kChecksumFile));
      try {
        checksums_->LoadRecorded(own.ReadFile(kRecordedFile));
      } catch (const std::system_error& e) {
        if (e.code() != std::errc::no_such_file_or_directory) throw;  // a list from before records: each taken as it is
      }
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::no_such_file_or_directory) throw;
    }
    // Until the list is written: a run stopped before then leaves it behind
    // for the next run, which brings the list up to date even if it has
    // nothing to copy.
    OwnFolder(destination).MakeChild(kUnfinished, 0755);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::file_exists) return *checksums_;
    // Rewritten from what this run knows, it would lose the other files' lines.
    Report("Reading Checksum List", ChecksumPath(options_.destination), e.code());
    ++summary_.files.failed;
    checksumsUnreadable_ = true;
  }
  return *checksums_;
}

std::uint32_t Mirror::OwnFolderBits(const Folder& destination) {
  // The list names every file: readable by no one the root keeps out, and
  // writable by the tool's user alone.
  return (destination.Permissions() & 0755) | 0700;
}

Folder Mirror::OwnFolder(const Folder& destination) {
  const std::uint32_t bits = OwnFolderBits(destination);
  try {
    destination.MakeChild(kOwnFolder, bits);
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::file_exists) throw;
  }
  Folder own = destination.OpenChild(kOwnFolder, false);
  own.SetPermissions(bits);  // made by an earlier run, or before the root was made private
  return own;
}

void Mirror::SaveChecksums(const Folder& destination) {
  if (!kCopiesVerified) return;
  try {
    destination.StateOf(std::string(kOwnFolder) + "/" + kUnfinished);
    Checksums();  // left by a stopped run
  } catch (const std::system_error&) {
    if (!checksums_ || !checksums_->Changed()) return;  // nothing to write
  }
  if (checksumsUnreadable_) return;
  const char* writing = kRecordedFile;  // for the failure line
  try {
    const Folder own = OwnFolder(destination);
    // A line whose file no longer has the size and time recorded when it was
    // verified is not that file's: a stopped run removed or replaced it. A
    // file that this run copied and read back has its line anew.
    checksums_->Prune([&](const std::string& path) -> std::optional<FileState> {
      try {
        return destination.StateOf(path);
      } catch (const std::system_error&) {
        return std::nullopt;
      }
    });
    const std::uint32_t bits = OwnFolderBits(destination) & 0644;
    // The records first: a list never vouches by states written after it.
    own.ReplaceFile(kRecordedFile, checksums_->Recorded(), bits);
    writing = kChecksumFile;
    own.ReplaceFile(kChecksumFile, checksums_->Text(), bits);
    own.RemoveEmptyFolder(kUnfinished);
  } catch (const std::system_error& e) {
    // Refused for what stands at the temporary name.
    const std::string suffix = e.code() == NotRegularFile() ? ".new" : "";
    Report("Writing Checksum List", Join(Join(options_.destination, kOwnFolder), writing) + suffix, e.code());
    ++summary_.files.failed;
  }
}

std::string Mirror::Listed(const std::string& folder, const std::string& name) const {
  return Join(folder, name).substr(Join(options_.destination, "").size());
}

void Mirror::ForgetWritten(const Folder& destination) {
  // Their bytes may never have reached the disk, yet their size and time
  // would pass them as current: removed, the next run copies them again.
  for (const Written& w : written_) {
    Checksums().Erase(Listed(w.folder, w.name));
    RemoveWritten(destination, w);
  }
  written_.clear();
}

void Mirror::RemoveWritten(const Folder& destination, const Written& w) {
  // Through the folders held from the destination's root, none of them a
  // link: another user may have swapped one for a link to a folder of theirs.
  try {
    destination.OpenBelow(Listed(w.folder, "")).RemoveFile(w.name);
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::no_such_file_or_directory) Report("Deleting File", Join(w.folder, w.name), e.code());
  }
}

bool Mirror::OnSourcePath(const Identity& folder) const {
  return std::find(sourcePath_.begin(), sourcePath_.end(), folder) != sourcePath_.end();
}

bool SameTimes(FileTime destination, FileTime source, TimeKeeping keeping, bool fatTimes) {
  if (destination == source) return true;
  if (keeping == TimeKeeping::Exact) return false;  // an edit a moment later is a different time, whatever /FFT says
  // FAT and exFAT keep 1980 to 2107; their drivers clamp or wrap a time
  // outside, so what is stored cannot be told from the source's: the size decides.
  constexpr std::int64_t kFirstStorable = 315'532'800, kPastStorable = 4'354'819'200;  // 1980, 2108 (UTC)
  if (source.seconds < kFirstStorable || source.seconds >= kPastStorable) return true;
  constexpr std::int32_t kTenMilliseconds = 10'000'000;
  const FileTime inTens{source.seconds, source.nanoseconds - source.nanoseconds % kTenMilliseconds};
  const FileTime inSeconds{source.seconds, 0};
  switch (keeping) {
    case TimeKeeping::Exact:
      return false;
    case TimeKeeping::TenMilliseconds:
      return destination == inTens;
    case TimeKeeping::TwoSeconds:
      if (fatTimes) {
        // Within 2 seconds either way.
        const FileTime later = destination > source ? destination : source;
        const FileTime earlier = destination > source ? source : destination;
        return later.seconds - earlier.seconds < 2 ||
               (later.seconds - earlier.seconds == 2 && later.nanoseconds <= earlier.nanoseconds);
      }
      return destination == FileTime{source.seconds - source.seconds % 2, 0};
    case TimeKeeping::Unknown:
      // A stored fraction of a second shows how finely the file system keeps
      // times; none at all, that it may keep whole seconds only.
      if (destination.nanoseconds % kTenMilliseconds != 0) return false;
      return destination == (destination.nanoseconds != 0 ? inTens : inSeconds);
  }
  return false;
}

TimeKeeping Mirror::TimesOn(const Folder& folder, std::uint64_t device) {
  auto it = timeKeeping_.find(device);
  if (it == timeKeeping_.end()) {
    TimeKeeping keeping = TimeKeeping::Exact;  // a file system that cannot be asked: never skip an edit
    try {
      keeping = folder.Times();
    } catch (const std::system_error&) {
    }
    it = timeKeeping_.emplace(device, keeping).first;
  }
  return it->second;
}

bool Mirror::Kept(const Entry& entry) const {
  if (entry.kind == Kind::Folder) return MatchesAny(options_.excludedFolders, entry.name);
  return MatchesAny(options_.excludedFiles, entry.name) || (options_.skipHidden && entry.hidden);
}

void Mirror::Report(const std::string& what, const std::string& path, const std::error_code& error) {
  errors_ << "ERROR : " << what << ' ' << path << " : " << error.message() << '\n';
}

void Mirror::NotCopied(const std::string& sourcePath) {
  Report("Copying File", sourcePath, NotRegularFile());
  ++summary_.files.failed;
}

Mirror::Listing Mirror::ListOf(const Folder& folder, Side side) {
  Listing listing;
  try {
    listing.entries = folder.List(side == Side::Source);
  } catch (const std::system_error& e) {
    listing.error = e.code();
    return listing;
  }
  if (side == Side::Destination) {
    listing.index.emplace(listing.entries);
  } else {
    // Most folders have no such names: told by hashes alone, without a key
    // made for every name.
    std::vector<std::uint64_t> hashes;
    hashes.reserve(listing.entries.size());
    for (const Entry& e : listing.entries) hashes.push_back(FoldedHash(e.name));
    std::sort(hashes.begin(), hashes.end());
    listing.caseTwins = std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end();
  }
  return listing;
}

Mirror::Opened Mirror::OpenAndList(const Folder& parent, const std::string& name, Side side) {
  Opened opened;
  try {
    opened.folder.emplace(parent.OpenChild(name, side == Side::Source));
  } catch (const std::system_error& e) {
    opened.error = e.code();
    return opened;
  }
  opened.listing = ListOf(*opened.folder, side);
  return opened;
}

Mirror::Pairing::Pairing(const Listing& source, const Listing& destination)
    : sourceEntries(source.entries),
      destinationEntries(destination.entries),
      index(*destination.index),
      counterpart(index.FindEach(sourceEntries)),
      wanted(destinationEntries.size(), 0) {}

const Entry* Mirror::Pairing::Held(const Entry& e) const {
  const size_t at = counterpart[&e - sourceEntries.data()];
  return at == NameIndex::npos ? nullptr : &destinationEntries[at];
}

void Mirror::Pairing::Want(std::string_view name) {
  const size_t at = index.Find(name);
  if (at != NameIndex::npos) wanted[at] = 1;
}

void Mirror::Pairing::WantSame(const Entry& e) {
  if (const Entry* there = Held(e)) wanted[there - destinationEntries.data()] = 1;
}

void Mirror::MirrorFolder(const Folder& source, const Folder& destination, Listing sourceListing,
                          Listing destinationListing, const std::string& sourcePath, const std::string& path) {
  if (sourceListing.error) {
    Report("Scanning Source Directory", sourcePath, sourceListing.error);
    ++summary_.folders.failed;
    return;
  }
  if (destinationListing.error) {
    Report("Scanning Destination Directory", path, destinationListing.error);
    ++summary_.folders.failed;
    return;
  }
  Pairing pairs(sourceListing, destinationListing);
  const std::vector<Entry>& destinationEntries = pairs.destinationEntries;
  // lost+found at the root of either file system is neither copied nor purged.
  const auto holdsLostAndFound = [](const std::vector<Entry>& entries, const Folder& folder) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const Entry& e) { return e.kind == Kind::Folder && e.name == kLostAndFound; }) &&
           folder.IsFileSystemRoot();
  };
  const bool lostAndFound =
      holdsLostAndFound(pairs.sourceEntries, source) || holdsLostAndFound(destinationEntries, destination);
  if (lostAndFound) pairs.Want(kLostAndFound);
  // The tool's own folder at the destination's root is neither purged nor
  // written over; a source's at its root (the source a mirror itself) holds
  // that mirror's list, which says nothing of this copy.
  const bool root = path == options_.destination;
  if (root) pairs.Want(kOwnFolder);
  std::vector<const Entry*> folders, files;
  SortSource(source, pairs, root, lostAndFound, sourcePath, files, folders);
  if (sourceListing.caseTwins) LeaveCaseClashes(destination, pairs.index, files, folders, sourcePath);
  std::vector<Ahead> ahead = StartListings(source, destination, pairs, folders);
  std::vector<Copy> copies;
  for (const Entry* e : files) CopyFile(destination, *e, pairs.Held(*e), path, copies);
  NoteExtras(destination, pairs, files, folders, path);
  CopyAll(source, destination, copies, sourcePath, path);
  // Leftovers of stopped copies go after the copies, so that /Z can resume from one.
  const auto leftover = [](const Entry& e) { return e.kind == Kind::File && IsTemporaryName(e.name); };
  for (size_t i = 0; i < destinationEntries.size(); ++i) {
    if (!pairs.wanted[i] && leftover(destinationEntries[i])) Extra(destination, destinationEntries[i], path, true);
  }
  for (size_t i = 0; i < folders.size(); ++i) {
    const Entry& e = *folders[i];
    MirrorSubfolder(destination, e, pairs.Held(e), std::move(ahead[folders.size() - 1 - i]), sourcePath, path);
  }
}

void Mirror::NoteExtras(const Folder& destination, const Pairing& pairs, const std::vector<const Entry*>& files,
                        const std::vector<const Entry*>& folders, const std::string& path) {
  const std::vector<Entry>& entries = pairs.destinationEntries;
  std::unordered_set<std::u32string> mirrored;  // the names mirrored here, letter case folded; made when needed
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const bool leftover = e.kind == Kind::File && IsTemporaryName(e.name);
    if (e.kind != Kind::Folder && !leftover) ++destinationFiles_;
    if (pairs.wanted[i] || leftover) continue;
    if (mirrored.empty() && options_.Purging()) {
      for (const std::vector<const Entry*>* list : {&files, &folders}) {
        for (const Entry* m : *list) mirrored.insert(FoldedKey(m->name));
      }
    }
    // Another spelling of a name mirrored here goes before the copies: on a
    // destination that ignores letter case, "song.mp3" removed after
    // "Song.mp3" was copied would take the copy with it. Every other extra
    // waits for the end of the run.
    Extra(destination, e, path, mirrored.contains(FoldedKey(e.name)));
  }
}

void Mirror::SortSource(const Folder& source, Pairing& pairs, bool root, bool lostAndFound,
                        const std::string& sourcePath, std::vector<const Entry*>& files,
                        std::vector<const Entry*>& folders) {
  files.reserve(pairs.sourceEntries.size());
  for (const Entry& e : pairs.sourceEntries) {
    if (root && e.name == kOwnFolder) continue;
    if (e.error) {
      Report("Accessing Source File", Join(sourcePath, e.name), e.error);
      ++summary_.files.failed;
      pairs.WantSame(e);  // the same name in the destination is not an extra
    } else if (e.kind == Kind::Folder) {
      if (MatchesAny(options_.excludedFolders, e.name) || (lostAndFound && e.name == kLostAndFound)) continue;
      pairs.WantSame(e);
      if (options_.subfolders) folders.push_back(&e);
    } else if (e.kind == Kind::File) {
      if (Kept(e)) continue;
      pairs.WantSame(e);  // also for a link refused: the destination's file stays
      if (e.linked && RefusedFileLink(source, e, sourcePath)) continue;
      files.push_back(&e);
    } else if (e.kind == Kind::Other) {
      if (Kept(e)) continue;
      // A pipe, socket or device: the destination's file of that name is
      // the last copy of what was there, and no extra.
      pairs.WantSame(e);
      ++summary_.files.total;
      NotCopied(Join(sourcePath, e.name));
    }
  }
}

std::vector<Mirror::Ahead> Mirror::StartListings(const Folder& source, const Folder& destination, const Pairing& pairs,
                                                 const std::vector<const Entry*>& folders) {
  // The subfolders are listed while this folder's files are compared and
  // copied; the last handed in is listed first, so the first is.
  std::vector<Ahead> ahead;
  ahead.reserve(folders.size());
  for (auto e = folders.rbegin(); e != folders.rend(); ++e) {
    const std::string& name = (*e)->name;
    Ahead& next = ahead.emplace_back(
        Ahead{listAhead_.Start([&source, name] { return OpenAndList(source, name, Side::Source); }), {}});
    const Entry* there = pairs.Held(**e);
    if (there != nullptr && there->kind == Kind::Folder) {
      next.destination =
          listAhead_.Start([&destination, name] { return OpenAndList(destination, name, Side::Destination); });
    }
  }
  return ahead;
}

void Mirror::LeaveCaseClashes(const Folder& destination, const NameIndex& held, std::vector<const Entry*>& files,
                              std::vector<const Entry*>& folders, const std::string& sourcePath) {
  std::unordered_map<std::u32string, std::vector<const Entry*>> spellings;
  bool clash = false;
  for (const std::vector<const Entry*>* list : {&files, &folders}) {
    for (const Entry* e : *list) {
      std::vector<const Entry*>& same = spellings[FoldedKey(e->name)];
      same.push_back(e);
      clash = clash || same.size() > 1;
    }
  }
  if (!clash || !destination.IgnoresCase(TemporaryName(sourcePath, 0, FileTime{}))) return;
  const auto byName = [](const Entry* a, const Entry* b) { return a->name < b->name; };
  std::vector<const Entry*> left;
  for (const auto& [key, same] : spellings) {
    if (same.size() < 2) continue;
    // The spelling the destination holds; else the first in byte order, so
    // that every run keeps the same one.
    const Entry* kept = *std::min_element(same.begin(), same.end(), byName);
    for (const Entry* e : same) {
      if (held.Find(e->name) != NameIndex::npos) kept = e;
    }
    for (const Entry* e : same) {
      if (e != kept) left.push_back(e);
    }
  }
  std::sort(left.begin(), left.end(), byName);
  for (const Entry* e : left) {
    const bool folder = e->kind == Kind::Folder;
    errors_ << "ERROR : " << (folder ? "Creating Directory " : "Copying File ") << Join(sourcePath, e->name)
            << " : another name differing only in letter case is already in this folder\n";
    Counts& counts = folder ? summary_.folders : summary_.files;
    ++counts.total;
    ++counts.failed;
    if (!folder) {
      summary_.bytes.total += e->size;
      summary_.bytes.failed += e->size;
    }
  }
  const auto isLeft = [&left](const Entry* e) { return std::find(left.begin(), left.end(), e) != left.end(); };
  std::erase_if(files, isLeft);
  std::erase_if(folders, isLeft);
}

void Mirror::CopyFile(const Folder& destination, const Entry& file, const Entry* existing, const std::string& path,
                      std::vector<Copy>& copies) {
  ++summary_.files.total;
  summary_.bytes.total += file.size;
  if (existing != nullptr && existing->kind == Kind::File && existing->size == file.size &&
      SameTimes(existing->mtime, file.mtime, TimesOn(destination, existing->id.device), options_.fatTimes)) {
    ++summary_.files.skipped;
    summary_.bytes.skipped += file.size;
    KeepPermissions(destination, *existing, file.permissions, Join(path, file.name), summary_.files);
    return;
  }
  const std::string target = Join(path, file.name);  // not made for the files a re-mirror skips
  if (existing != nullptr && existing->kind != Kind::File) {
    // A folder or a link stands where the source has a file.
    const bool cleared =
        options_.Purging() &&
        (existing->kind == Kind::Folder ? !OnSourcePath(existing->id) && PurgeTree(destination, file.name, target)
                                        : [&] {
                                            try {
                                              Discard(destination, path, *existing);
                                              return true;
                                            } catch (const std::system_error&) {
                                              return false;
                                            }
                                          }());
    if (!cleared) {
      errors_ << "ERROR : Copying File " << target << " : the destination holds a "
              << (existing->kind == Kind::Folder ? "folder" : "link") << " of that name\n";
      ++summary_.files.failed;
      ++summary_.files.mismatch;
      summary_.bytes.failed += file.size;
      return;
    }
  }
  // A folder or a link in the way was removed above.
  const bool replaces = existing != nullptr && existing->kind == Kind::File;
  copies.push_back({&file, replaces, replaces ? existing->size : 0});
}

void Mirror::CopyAll(const Folder& source, const Folder& destination, const std::vector<Copy>& files,
                     const std::string& sourcePath, const std::string& path) {
  if (!files.empty()) Wrote(destination);
  std::mutex lock;
  crew_.ForEach(files.size(), Helpers(files.size(), kCopyThreads), [&](size_t i) {
    const Replaced replaced =
        holding_ && files[i].replaces ? HoldReplaced(destination, files[i], path, lock) : Replaced::Absent;
    if (replaced == Replaced::Refused) return;
    bool placed = false;
    try {
      PrintFileLine(files[i].replaces ? FileLineKind::Newer : FileLineKind::NewFile, files[i].file->size,
                    options_.destination, Join(path, files[i].file->name));
      placed = CopyOne(source, destination, files[i], sourcePath, path, lock);
    } catch (const std::exception& e) {
      // Anything but a system's failure (memory running out): this file's
      // failure, not the end of the run.
      const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
      std::lock_guard<std::mutex> guard(lock);
      errors_ << "ERROR : Copying File " << Join(path, files[i].file->name) << " : "
              << (memory ? std::make_error_code(std::errc::not_enough_memory).message() : e.what()) << '\n';
      ++summary_.files.failed;
      summary_.bytes.failed += files[i].file->size;
    }
    if (replaced == Replaced::Absent) return;
    // The old copy stays held only once the new one has taken its place.
    if (placed) {
      holding_->Held(Relative(path), files[i].file->name, files[i].replacedSize);
    } else {
      holding_->Release(destination, Relative(path), files[i].file->name, replaced == Replaced::Moved);
    }
  });
}

Mirror::Replaced Mirror::HoldReplaced(const Folder& destination, const Copy& copy, const std::string& path,
                                      std::mutex& lock) {
  try {
    return holding_->Take(destination, Relative(path), copy.file->name) ? Replaced::Moved : Replaced::Linked;
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return Replaced::Absent;  // gone meanwhile
    // Neither held nor replaced: the old copy stays, the new one waits for a run that can hold it.
    std::lock_guard<std::mutex> guard(lock);
    Report("Holding File", Join(path, copy.file->name), e.code());
    ++summary_.files.failed;
    summary_.bytes.failed += copy.file->size;
    return Replaced::Refused;
  }
}

bool Mirror::CopyOne(const Folder& source, const Folder& destination, const Copy& copy, const std::string& sourcePath,
                     const std::string& path, std::mutex& lock) {
  const Entry& file = *copy.file;
  const std::string temp = TemporaryName(file.name, file.size, file.mtime);
  bool roomMade = false;
  for (int attempt = 0;; ++attempt) {
    try {
      Copied copied = destination.CopyIn(source, file, temp, options_.restartable, copy.replaces);
      writeback_->Wrote(copied.bytes);
      std::lock_guard<std::mutex> guard(lock);
      // A copy not yet read back gets its line once it is.
      if (copied.verified) {
        Checksums().Set(Listed(path, file.name), copied.digest);
      } else {
        Checksums().Erase(Listed(path, file.name));
      }
      summary_.bytes.copied += copied.bytes;
      ++summary_.files.copied;
      written_.push_back({path, file.name, file.size, copied.bytes, std::move(copied)});
      return true;
    } catch (const std::system_error& e) {
      if (e.code() == NotRegularFile()) {
        // Became a pipe or a device since it was listed.
        std::lock_guard<std::mutex> guard(lock);
        NotCopied(Join(sourcePath, file.name));
        summary_.bytes.failed += file.size;  // counted in the total when it was listed
        return false;
      }
      if (e.code() == InUse()) {
        // Still being written: this run leaves it, its writer's close asks for the next.
        std::lock_guard<std::mutex> guard(lock);
        Report("File In Use", Join(sourcePath, file.name), e.code());
        ++summary_.files.failed;
        summary_.bytes.failed += file.size;
        return false;
      }
      // Held files give way to the copies: the oldest run other than this one's, once.
      if (e.code() == std::errc::no_space_on_device && holding_ && !roomMade && holding_->MakeRoom()) {
        roomMade = true;
        --attempt;
        continue;
      }
      if (attempt < options_.retries) {
        std::this_thread::sleep_for(std::chrono::seconds(options_.waitSeconds));
        continue;
      }
      std::lock_guard<std::mutex> guard(lock);
      if (dynamic_cast<const SourceFailure*>(&e) != nullptr) {
        Report("Reading Source File", Join(sourcePath, file.name), e.code());
      } else {
        Report(e.code() == CopyDiffers() ? "Verifying File" : "Copying File", Join(path, file.name), e.code());
      }
      ++summary_.files.failed;
      summary_.bytes.failed += file.size;
      return false;
    }
  }
}

void Mirror::MirrorSubfolder(const Folder& destination, const Entry& folder, const Entry* existing, Ahead ahead,
                             const std::string& sourcePath, const std::string& path) {
  const std::string target = Join(path, folder.name), origin = Join(sourcePath, folder.name);
  // A link back to a folder being walked would never end; the destination
  // inside the source is no part of what it mirrors.
  if (std::find(ancestors_.begin(), ancestors_.end(), folder.id) != ancestors_.end() ||
      (folder.id == destinationRoot_ && !folder.linked && linkedDepth_ == 0)) {
    return;
  }
  ++summary_.folders.total;
  Opened from = ahead.source.Take();
  if (!from.folder) {
    // What the destination holds of it stays, as for an entry that cannot be examined.
    Report("Scanning Source Directory", origin, from.error);
    ++summary_.folders.failed;
    return;
  }
  // The folder opened, not the one listed: it may have been swapped for a link since.
  if (const char* why = Refusal(*from.folder, folder.linked || IdOf(*from.folder) != folder.id)) {
    errors_ << "ERROR : Scanning Source Directory " << origin << " : " << why << '\n';
    ++summary_.folders.failed;
    return;
  }
  try {
    if (!PlaceFolder(destination, folder, existing, path)) return;
    // Listed ahead when it was there already; else listed now (one made here is empty).
    Opened to =
        ahead.destination ? ahead.destination->Take() : OpenAndList(destination, folder.name, Side::Destination);
    if (!to.folder) throw std::system_error(to.error, "open");
    if (OnSourcePath(to.folder->Id())) {
      // The destination's folder of that name is the source or holds it,
      // whatever the names say (bind mounts, names that differ in case).
      errors_ << "ERROR : Creating Directory " << target << " : it is the source folder or holds it\n";
      ++summary_.folders.failed;
      return;
    }
    ancestors_.push_back(folder.id);
    linkedDepth_ += folder.linked ? 1 : 0;
    MirrorFolder(*from.folder, *to.folder, std::move(from.listing), std::move(to.listing), origin, target);
    linkedDepth_ -= folder.linked ? 1 : 0;
    ancestors_.pop_back();
  } catch (const std::system_error& e) {
    Report("Creating Directory", target, e.code());
    ++summary_.folders.failed;
  }
}

bool Mirror::PlaceFolder(const Folder& destination, const Entry& folder, const Entry* existing,
                         const std::string& path) {
  const std::string target = Join(path, folder.name);
  if (existing == nullptr || existing->kind != Kind::Folder) Wrote(destination);
  if (existing == nullptr) {
    try {
      destination.MakeChild(folder.name, folder.permissions);
      ++summary_.folders.copied;
    } catch (const std::system_error& e) {
      // On a destination that ignores letter case, an extra folder of
      // another spelling that still holds what the mirror keeps is this
      // folder: fill it.
      if (e.code() != std::errc::file_exists) throw;
      ++summary_.folders.skipped;
    }
  } else if (existing->kind == Kind::Folder) {
    ++summary_.folders.skipped;
    // Owner access stays, so that the folder can be filled.
    KeepPermissions(destination, *existing, folder.permissions | 0700, target, summary_.folders);
  } else if (options_.Purging()) {
    // A file or a link stands where the source has a folder: the link goes,
    // what it points to stays.
    Discard(destination, path, *existing);
    destination.MakeChild(folder.name, folder.permissions);
    ++summary_.folders.copied;
  } else {
    errors_ << "ERROR : Creating Directory " << target << " : the destination holds a "
            << (existing->kind == Kind::Link ? "link" : "file") << " of that name\n";
    ++summary_.folders.failed;
    ++summary_.folders.mismatch;
    return false;
  }
  return true;
}

void Mirror::KeepPermissions(const Folder& folder, const Entry& existing, std::uint32_t wanted,
                             const std::string& target, Counts& counts) {
  wanted &= 0777;
  if (existing.permissions == wanted || noModes_.contains(existing.id.device)) return;
  try {
    folder.SetChildPermissions(existing.name, wanted);
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::operation_not_supported) {
      noModes_.insert(existing.id.device);  // FAT, exFAT: not asked again this run
      return;
    }
    Report("Copying Permissions", target, e.code());
    ++counts.failed;
  }
}

Identity Mirror::IdOf(const Folder& folder) {
  try {
    return folder.Id();
  } catch (const std::system_error&) {
    return {};
  }
}

const char* Mirror::Refusal(const Folder& opened, bool linked) {
  // A followed link never leads into what the run writes: the destination
  // would grow with every level it walks.
  const Identity id = IdOf(opened);
  if (id == destinationRoot_) return "it leads into the destination folder";
  if (linked) {
    try {
      const std::vector<Identity> up = opened.PathIds();
      if (std::find(up.begin(), up.end(), destinationRoot_) != up.end()) return "it leads into the destination folder";
    } catch (const std::system_error&) {
    }
  }
  // Nor onto the kernel's own file systems, whose trees never end (/proc).
  // The source's own file system is the user's choice.
  if (id.device != sourcePath_.front().device) {
    auto it = pseudo_.find(id.device);
    if (it == pseudo_.end()) it = pseudo_.emplace(id.device, opened.OnPseudoFileSystem()).first;
    if (it->second) return "it leads onto a pseudo file system, which holds no files";
  }
  return nullptr;
}

bool Mirror::RefusedFileLink(const Folder& source, const Entry& file, const std::string& sourcePath) {
  const char* why = nullptr;
  try {
    why = Refusal(source.HolderOf(file.name), true);
  } catch (const std::system_error&) {
    return false;  // copied as any file: its copy says what fails
  }
  if (why == nullptr) return false;
  errors_ << "ERROR : Copying File " << Join(sourcePath, file.name) << " : " << why << '\n';
  ++summary_.files.total;
  ++summary_.files.failed;
  summary_.bytes.total += file.size;
  summary_.bytes.failed += file.size;
  return true;
}

void Mirror::Extra(const Folder& destination, const Entry& entry, const std::string& path, bool now) {
  const std::string target = Join(path, entry.name);
  try {
    if (entry.kind == Kind::File && IsTemporaryName(entry.name)) {
      // Left by a copy that was stopped; its own run has no further use for it.
      destination.RemoveFile(entry.name);
      return;
    }
    if (Kept(entry) || options_.keepExtras) return;
    if (entry.kind == Kind::Folder) {
      if (!options_.subfolders || OnSourcePath(entry.id)) return;
      ++summary_.folders.extras;
    } else {
      ++summary_.files.extras;
      if (entry.kind == Kind::File) summary_.bytes.extras += entry.size;
    }
    if (!options_.purge) return;
    if (now) {
      RemoveExtra(destination, entry, path);
    } else {
      extras_.push_back({path, entry});
    }
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return;
    Report(entry.kind == Kind::Folder ? "Deleting Extra" : Discarding("Deleting Extra"), target, e.code());
    ++(entry.kind == Kind::Folder ? summary_.folders.failed : summary_.files.failed);
  }
}

void Mirror::RemoveExtras(const Folder& destination) {
  if (extras_.empty() || (options_.guard && Guarded(destination))) {
    extras_.clear();
    return;
  }
  // Noted folder by folder: each opened once, from the destination's root
  // without following a link, as another user may have swapped one meanwhile.
  std::optional<Folder> folder;
  const std::string* opened = nullptr;
  for (const PendingExtra& extra : extras_) {
    try {
      if (opened == nullptr || *opened != extra.path) {
        opened = &extra.path;
        folder.reset();
        folder.emplace(destination.OpenBelow(Relative(extra.path)));
      }
      RemoveExtra(*folder, extra.entry, extra.path);
    } catch (const std::system_error& e) {
      if (e.code() == std::errc::no_such_file_or_directory) continue;
      Report(extra.entry.kind == Kind::Folder ? "Deleting Extra Directory" : Discarding("Deleting Extra"),
             Join(extra.path, extra.entry.name), e.code());
      ++(extra.entry.kind == Kind::Folder ? summary_.folders.failed : summary_.files.failed);
    }
  }
  extras_.clear();
}

void Mirror::RemoveExtra(const Folder& folder, const Entry& entry, const std::string& path) {
  Wrote(folder);
  if (entry.kind == Kind::Folder) {
    PurgeTree(folder, entry.name, Join(path, entry.name));
  } else {
    Discard(folder, path, entry);
  }
}

namespace {

// The files in a destination's folder and below it, as far as they can be listed.
std::int64_t FilesIn(const Folder& folder) {
  std::int64_t files = 0;
  try {
    for (const Entry& e : folder.List(false)) {
      files += e.kind != Kind::Folder ? !IsTemporaryName(e.name) : FilesIn(folder.OpenChild(e.name, false));
    }
  } catch (const std::system_error&) {
  }
  return files;
}

}  // namespace

bool Mirror::Guarded(const Folder& destination) {
  std::int64_t removed = 0, all = destinationFiles_;
  for (const PendingExtra& extra : extras_) {
    if (extra.entry.kind != Kind::Folder) {
      ++removed;
      continue;
    }
    try {
      const std::int64_t inside =
          FilesIn(destination.OpenBelow(Relative(extra.path)).OpenChild(extra.entry.name, false));
      removed += inside;
      all += inside;
    } catch (const std::system_error&) {
    }
  }
  // A wrong source, a card formatted in the camera: most of the backup
  // would go with it.
  constexpr std::int64_t kFewFiles = 100;
  if (removed <= kFewFiles || removed * 2 <= all) return false;
  errors_ << "ERROR : Removing Extras : " << removed << " of " << all
          << " files in the destination would be removed; none removed\n";
  summary_.guarded = true;
  return true;
}

void Mirror::Discard(const Folder& folder, const std::string& path, const Entry& entry) {
  // A held file has its own line: told as an extra too, the run's history
  // would count it among the deleted.
  if (holding_) {
    holding_->Hold(folder, Relative(path), entry.name, entry.kind == Kind::File ? entry.size : 0);
  } else {
    folder.RemoveFile(entry.name);
    PrintFileLine(FileLineKind::Extra, entry.size, options_.destination, Join(path, entry.name));
  }
  Checksums().Erase(Listed(path, entry.name));
}

std::string Mirror::Relative(const std::string& path) const {
  std::string below = Listed(path, "");
  if (!below.empty() && kSeparators.find(below.back()) != std::string_view::npos) below.pop_back();
  return below;
}

bool Mirror::PurgeTree(const Folder& parent, const std::string& name, const std::string& path) {
  bool whole = true;
  try {
    Folder folder = parent.OpenChild(name, false);
    Wrote(folder);
    for (const Entry& e : folder.List(false)) {
      const std::string target = Join(path, e.name);
      if (e.kind == Kind::Folder && OnSourcePath(e.id)) {
        whole = false;  // the source itself lies inside the destination
      } else if (e.kind == Kind::File && IsTemporaryName(e.name)) {
        folder.RemoveFile(e.name);
      } else if (Kept(e)) {
        whole = false;
      } else if (e.kind == Kind::Folder) {
        ++summary_.folders.extras;
        whole = PurgeTree(folder, e.name, target) && whole;
      } else {
        ++summary_.files.extras;
        if (e.kind == Kind::File) summary_.bytes.extras += e.size;
        try {
          Discard(folder, path, e);
        } catch (const std::system_error& err) {
          Report(Discarding("Deleting Extra File"), target, err.code());
          ++summary_.files.failed;
          whole = false;
        }
      }
    }
  } catch (const std::system_error& e) {
    Report("Deleting Extra Directory", path, e.code());
    ++summary_.folders.failed;
    return false;
  }
  if (!whole) return false;
  try {
    parent.RemoveEmptyFolder(name);
    return true;
  } catch (const std::system_error& e) {
    Report("Deleting Extra Directory", path, e.code());
    ++summary_.folders.failed;
    return false;
  }
}

void PrintSummary(std::ostream& out, const Options& options, const Summary& summary) {
  const char* line = "------------------------------------------------------------------------------\n";
  out << line << "\n   Source : " << options.source << "\n     Dest : " << options.destination << "\n\n"
      << line << '\n';
  char row[160];
  // A blank before every column, so that figures of ten digits and more stay apart.
  std::snprintf(row, sizeof row, "%10s %9s %9s %9s %9s %9s %9s\n", "", "Total", "Copied", "Skipped", "Mismatch",
                "FAILED", "Extras");
  out << row;
  auto print = [&](const char* label, const Counts& c) {
    std::snprintf(row, sizeof row, "%10s %9lld %9lld %9lld %9lld %9lld %9lld\n", label, static_cast<long long>(c.total),
                  static_cast<long long>(c.copied), static_cast<long long>(c.skipped),
                  static_cast<long long>(c.mismatch), static_cast<long long>(c.failed),
                  static_cast<long long>(c.extras));
    out << row;
  };
  print("Dirs :", summary.folders);
  print("Files :", summary.files);
  print("Bytes :", summary.bytes);
  out << '\n';
  for (const std::string& note : summary.notes) out << "   " << note << '\n';
}

}  // namespace mirror
