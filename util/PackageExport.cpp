#include "util/PackageExport.h"

#include <utility>

#include "Vak/Bexlorn/String.h"
#include "assetdb/VADAssetHandle.h"
#include "assetdb/VADInstall.h"
#include "cdp/PackageKeys.h"
#include "content/ResultsLog.h"
#include "util/AssetReports.h"

AssetPackageFeed::AssetPackageFeed(ResultsLog& log, const std::vector<KUID>& kuids, PackageStreamedFiles& streamed,
                                   std::string output)
    : log_(log), kuids_(kuids), streamed_(streamed), output_(std::move(output)) {}

AssetPackageFeed::~AssetPackageFeed() = default;

void AssetPackageFeed::Start() {
  // The coder first: it may still hold values of the trees below.
  encoder_ = std::make_unique<PackageEncoder>(&streamed_);
  waiting_.clear();
  tables_ = PackageTables();
  read_ = 0;
  handed_ = 0;
  coded_ = false;
  failed_ = false;
}

bool AssetPackageFeed::Next(Vak::PString& name, ACSChunkPtr& item) {
  for (;;) {
    if (!waiting_.empty() && encoder_->Coded() > handed_) {
      ContentPackageItem next = waiting_.front();
      waiting_.pop_front();
      ++handed_;
      // The signature of the files as stored follows them, so that the
      // writer can sign those it codes as it goes.
      next.RemoveChild(CDPKeys::Dsid());
      next.UpdateDSID();
      name = next.GetChildKUID(CDPKeys::Kuid(), KUID::Null()).ToConfigText();
      item = next;
      return true;
    }
    if (read_ < kuids_.size()) {
      if (!ReadNext()) break;
    } else if (!coded_) {
      coded_ = true;
      if (!encoder_->Finish()) {
        VADReportPath(&log_, ResultsLog::kError, "$vad_cdp_not_written", output_.c_str());
        break;
      }
    } else {
      return false;
    }
  }
  failed_ = true;
  return false;
}

ACSChunkPtr AssetPackageFeed::Rest() {
  ACSChunkPtr root;
  root.MakeContainer();
  tables_.SetOn(root);
  return root;
}

bool AssetPackageFeed::ReadNext() {
  const KUID& kuid = kuids_[read_++];
  const int32_t errors = log_.GetErrorCount();
  // Read uncoded, then coded in place as reading with the compression would.
  ContentPackageItem read = VADReadAssetForPackage(kuid, &log_, kVADPackageDropCompiledTextures, &streamed_);
  ContentPackageItem item;
  item.Assign(read);
  // A package without one of the assets asked for is no backup: nothing is
  // written. A read that failed has said why (its item has no KUID).
  Vak::String error;
  if (!tables_.Add(error, item)) {
    if (log_.GetErrorCount() == errors) AddAssetError(log_, static_cast<const char*>(error), kuid);
    return false;
  }
  encoder_->Add(item.GetFiles());
  waiting_.push_back(item);
  return true;
}
