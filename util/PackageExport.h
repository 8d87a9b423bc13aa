#pragma once
// The assets createcdp packs, handed to the package writer one at a time:
// each is read, its files coded on helper threads while the next are read,
// and let go of once written. Memory then stays with what is being coded,
// whatever the number of assets; the package keeps each item's config for
// its tables, which follow the assets.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "cdp/ContentPackage.h"
#include "cdp/PackageFiles.h"
#include "cdp/PackageWriter.h"
#include "content/KUID.h"

class ResultsLog;

class AssetPackageFeed final : public PackageItemFeed {
public:
  // The assets are installed and not open for editing; `output` is the
  // package's path as the messages name it.
  AssetPackageFeed(ResultsLog& log, const std::vector<KUID>& kuids, PackageStreamedFiles& streamed,
                   std::string output);
  ~AssetPackageFeed() override;

  void Start() override;
  bool Next(Vak::PString& name, ACSChunkPtr& item) override;
  bool Failed() const override { return failed_; }
  ACSChunkPtr Rest() override;

private:
  // Reads the next asset and sets its files to be coded.
  bool ReadNext();
  // The item written last keeps only what the tables need.
  void LetGoOfWritten();

  ResultsLog& log_;
  const std::vector<KUID>& kuids_;
  PackageStreamedFiles& streamed_;
  const std::string output_;
  ContentPackage package_;
  std::unique_ptr<PackageEncoder> encoder_;
  // Read, in order, and not handed over yet.
  std::deque<ContentPackageItem> waiting_;
  ACSChunkPtr written_;
  std::size_t read_ = 0;
  int handed_ = 0;
  bool coded_ = false;
  bool failed_ = false;
};
