/*
 * Holds a value's bytes in an open file until GetData first needs them, then reads them once,
 * closes the file and hands them to the base tag. onDisk_ separates the two states, and SetValue
 * ends the disk state the same way.
 */
#include "content/ACSFileValue.h"

#include <utility>

#include "Vak/Bexlorn/Alloc.h"
#include "content/ACSChunkPtr.h"

ACSFileValue::ACSFileValue(platform::File file, uint32_t size, uint64_t offset)
    : TDBDataTag(kACSRaw, ACSRawDataPtr()), file_(std::move(file)), size_(size), offset_(offset) {}

ACSFileValue::~ACSFileValue() = default;

const uint8_t* ACSFileValue::GetData() {
  if (onDisk_) {
    // Cleared before the read, so a failed read is not tried again: the value then stays with no
    // bytes.
    onDisk_ = false;
    ACSRawDataPtr bytes;
    if (size_ > 0) {
      auto* block = static_cast<uint8_t*>(Vak::Alloc::New(size_));
      std::size_t got = 0;
      if (block && file_.ReadAt(static_cast<int64_t>(offset_), block, size_, got) == platform::Error::None && got == size_) {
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
