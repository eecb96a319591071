// FolderPoll: the changes of a watched tree found by listing it, for folders
// whose changes the system does not tell (a share written by other machines).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "funcoes/funcoes.h"
#include "platform/dirwatch.h"

class TFolderPoll {
 public:
  TFolderPoll(WideString folder, bool subFolders, std::uint32_t filter);

  // Lists the tree and returns what changed since the last listing, as the
  // system's watch would report it: names that came or went, files whose size
  // or modification time changed. A file reported new or changed is reported
  // once more (modified) by the first listing that finds it as the one before:
  // two listings agree, so its writer has finished. The first listing only
  // learns the tree; one that cannot open the folder reports nothing.
  std::vector<platform::DirChange> Look();

  // How long to wait for the next listing: base, or ten times what the last
  // listing took when that is longer, so a large share is not hammered.
  std::chrono::milliseconds Interval(std::chrono::milliseconds base) const;

 private:
  struct TEntry {
    bool isFolder = false;
    std::int64_t size = 0;
    std::int64_t writeTime = 0;
    bool unsettled = false;  // reported new or changed by the last listing
  };
  using TTree = std::map<WideString, TEntry>;

  // Lists the folder rel (relative; "" is the root) into tree; false when it cannot be opened.
  bool List(const WideString& rel, TTree& tree) const;
  // The entries of the last listing under rel, for a folder that could not be listed now.
  void KeepBelow(const WideString& rel, TTree& tree) const;
  void Compare(TTree& now, std::vector<platform::DirChange>& changes) const;
  bool Wanted(platform::DirAction action, bool isFolder) const;

  WideString FFolder;  // with its trailing delimiter
  bool FSubFolders;
  std::uint32_t FFilter;
  bool FListed = false;
  TTree FLast;
  std::chrono::steady_clock::duration FCost{};
};
