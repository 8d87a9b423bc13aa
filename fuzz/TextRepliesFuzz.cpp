// Small readers of texts from outside: the first input byte picks one, the
// rest is its file (or, for the macros, its texts).
//   0: the web service's login reply (ReadLoginReply);
//   1: its membership reply (VADDownloadStation::ParseStarfareResult): the
//      state is one of the three, with time left only when active;
//   2: the string table (DataManager::LoadStringTable): each entry read is
//      the table's string of that number, or empty;
//   3: the personal details (DataManager::ReadPersonalDetails): what was
//      read writes and reads back the same;
//   4: the message macros (ResultsLog::ExpandMacro), value, text and name
//      split at zero bytes: ASCII texts expand as a plain reference does;
//   5: the user-name lookup's reply (UserNameLookup::ReadReply): the names
//      taken are the cache's records, every id of the reply has a name, and
//      a second reading of the same reply takes none;
//   6: an asset description's reply (AssetDescriptionLookup::ReadReply):
//      a text without the line ends and blanks that ended it, the same at a
//      second reading.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "content/ACSChunkPtr.h"
#include "content/ResultsLog.h"
#include "datamanager/DataManager.h"
#include "fuzz/FuzzInputFile.h"
#include "net/AssetWebLookups.h"
#include "net/TextReply.h"
#include "net/UserNameLookup.h"
#include "net/VADDownloadStation.h"
#include "net/WebServiceLogin.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

bool SameDetails(const RUZLib::PersonalDetails& a, const RUZLib::PersonalDetails& b) {
  return a.author == b.author && a.organisation == b.organisation && a.email == b.email && a.website == b.website &&
         a.license == b.license && a.isinputboxon == b.isinputboxon;
}

// "$(name)" replaced by `value` wherever it stands in any case of ASCII
// letters, the search going on behind each value.
std::string Expanded(const std::string& value, std::string text, const std::string& name) {
  const std::string macro = "$(" + name + ")";
  const auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string key = lower(macro);
  for (size_t start = 0;;) {
    const size_t at = lower(text).find(key, start);
    if (at == std::string::npos) return text;
    text.replace(at, macro.size(), value);
    start = at + value.size();
  }
}

bool Ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// A manager of its own for each input (one that found the details
// unreadable never writes them), started on the scratch folder, which holds
// none of the other data files: the start-up reports them missing, and the
// manager is there all the same.
RUZLib::DataManager& Manager() {
  RUZLib::DataManager::Startup(fuzz::ScratchFolder::Get().Path().c_str());
  return *RUZLib::DataManager::Instance();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t form = data[0] % 7;
  ++data;
  --size;
  static const fuzz::InputFile reply("reply.txt");
  static const fuzz::InputFile table("stringtable.txt");
  static const fuzz::InputFile details(RUZLib::DataManager::kPersonalDetailsName);
  switch (form) {
    case 0: {
      if (!reply.Write(data, size)) return 0;
      const LoginReply read = ReadLoginReply(reply.Path().c_str());
      Check(read.accepted || read.cookie.Size() == 0);
      break;
    }
    case 1: {
      if (!reply.Write(data, size)) return 0;
      VADDownloadStation station(false);
      station.ParseStarfareResult(reply.Path().c_str(), "text/plain");
      const int32_t state = station.GetMembershipState();
      Check(state == VADDownloadStation::kMembershipNone || state == VADDownloadStation::kMembershipActive ||
            state == VADDownloadStation::kMembershipSuspended);
      Check(state == VADDownloadStation::kMembershipActive ? station.GetMembershipTimeLeft() > 0
                                                           : station.GetMembershipTimeLeft() == 0);
      break;
    }
    case 2: {
      if (!table.Write(data, size)) return 0;
      RUZLib::DataManager& manager = Manager();
      manager.LoadStringTable("", fuzz::ScratchFolder::Get().Path().c_str());
      ACSChunkPtr read;
      const bool loaded = read.Load(nullptr, table.Path().c_str()) && !read.IsNull();
      const int count = loaded ? read.GetChildCount() : 0;
      for (int i = 0; i <= count; ++i) {
        Vak::PString name;
        name.Setf("%d", i);
        const Vak::PString expected =
            i < count && read.GetChildType(name) == 4 ? read.GetChildString(name) : Vak::PString("");
        Check(manager.GetString(i) == expected);
      }
      break;
    }
    case 3: {
      if (!details.Write(data, size)) return 0;
      RUZLib::DataManager& manager = Manager();
      manager.EditPersonalDetails() = RUZLib::PersonalDetails();
      manager.ReadPersonalDetails();
      const RUZLib::PersonalDetails read = manager.GetPersonalDetails();
      if (!manager.WritePersonalDetails()) break;  // unreadable: never written over
      manager.EditPersonalDetails() = RUZLib::PersonalDetails();
      manager.ReadPersonalDetails();
      Check(SameDetails(manager.GetPersonalDetails(), read));
      break;
    }
    case 5: {
      if (!reply.Write(data, size)) return 0;
      UserNameLookup lookup;
      const int taken = lookup.ReadReply(reply.Path().c_str());
      Check(taken >= 0 && static_cast<uint64_t>(taken) == lookup.RecordCount());
      const ACSChunkPtr users = LoadTextReply(reply.Path().c_str()).GetChildContainer(Vak::PString("users"));
      for (int i = 0, count = users.IsNull() ? 0 : users.GetChildCount(); i < count; ++i) {
        const Vak::PString key = users.GetChildName(i);
        char* end = nullptr;
        const long id = std::strtol(key.c_str(), &end, 10);
        if (*end || id <= 0 || id > INT32_MAX) continue;
        Check(lookup.GetName(static_cast<int32_t>(id)).Length() > 0);
      }
      Check(lookup.ReadReply(reply.Path().c_str()) == 0);
      break;
    }
    case 6: {
      if (!reply.Write(data, size)) return 0;
      Vak::String answer;
      if (!AssetDescriptionLookup::ReadReply(reply.Path().c_str(), answer)) break;
      const std::string text = static_cast<const char*>(answer);
      Check(text.empty() || (text.back() != '\n' && text.back() != '\r' && text.back() != ' '));
      Vak::String again;
      Check(AssetDescriptionLookup::ReadReply(reply.Path().c_str(), again) && text == static_cast<const char*>(again));
      break;
    }
    default: {
      const std::string input(reinterpret_cast<const char*>(data), size);
      const size_t first = input.find('\0');
      const size_t second = first == std::string::npos ? first : input.find('\0', first + 1);
      const std::string value = input.substr(0, first);
      const std::string text = first == std::string::npos ? "" : input.substr(first + 1, second - first - 1);
      const std::string name = second == std::string::npos ? "" : input.substr(second + 1);
      if (name.find('\0') != std::string::npos) return 0;
      Vak::AnsiString expanded(text.c_str(), static_cast<unsigned>(text.size()));
      ResultsLog::ExpandMacro(value.c_str(), expanded, name.c_str());
      if (Ascii(value) && Ascii(text) && Ascii(name))
        Check(std::string(static_cast<const char*>(expanded), expanded.Size()) == Expanded(value, text, name));
      break;
    }
  }
  return 0;
}
