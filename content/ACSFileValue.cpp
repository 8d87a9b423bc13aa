#include "content/ACSFileValue.h"

#include <utility>

#include "Vak/Bexlorn/Alloc.h"
#include "content/ACSChunkPtr.h"

ACSFileValue::ACSFileValue(platform::File file, uint32_t size)
    : TDBDataTag(kACSRaw, ACSRawDataPtr()), file_(std::move(file)), size_(size) {}

ACSFileValue::~ACSFileValue() = default;

const uint8_t* ACSFileValue::GetData() {
  if (onDisk_) {
    onDisk_ = false;
    ACSRawDataPtr bytes;
    if (size_ > 0) {
      auto* block = static_cast<uint8_t*>(Vak::Alloc::New(size_));
      std::size_t got = 0;
      if (block && file_.ReadAt(0, block, size_, got) == platform::Error::None && got == size_) {
        bytes = ACSRawDataCore::Create(size_, block);
      } else {
        Vak::Alloc::Delete(block);
      }
    }
    file_.Close();
    TDBDataTag::SetValue(kACSRaw, bytes);
  }
  return TDBDataTag::GetData();
}

uint32_t ACSFileValue::GetDataSize() { return onDisk_ ? size_ : TDBDataTag::GetDataSize(); }

void ACSFileValue::SetValue(int type, const ACSRawDataPtr& data) {
  onDisk_ = false;
  file_.Close();
  TDBDataTag::SetValue(type, data);
}

ACSFileValue* ACSFileValue::OnDisk(const ACSChunkPtr& chunk) {
  auto* value = dynamic_cast<ACSFileValue*>(chunk.Get());
  return value && value->onDisk_ ? value : nullptr;
}
