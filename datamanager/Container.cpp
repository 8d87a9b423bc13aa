// Building the config model from a config: the kind's schema entry, what it
// inherits, and one container or tag per child of the config.
#include "datamanager/Container.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Vak/Bexlorn/CodePage.h"
#include "content/TextHelpers.h"
#include "datamanager/BuildNumber.h"
#include "datamanager/ConfigReports.h"
#include "datamanager/LegacyUpgrade.h"
#include "datamanager/ValidationRules.h"
#include "datamanager/Vocabulary.h"

namespace RUZLib {

namespace {

// Counts of live Tag and Container objects, raised by their constructors and lowered by their
// destructors, as reported by LiveCount.
int gLiveContainers = 0;
int gLiveTags = 0;

// Builds are compared in whole hundredths; below this a config is upgraded.
constexpr int kUpgradeBuild = 290;
// Used as the build when the config has none.
constexpr float kDefaultBuild = 1.3f;
// Written back after an upgrade, so the config then records a build at or above the upgrade
// threshold.
constexpr float kUpgradedBuild = 2.9f;
// Half-width of the height band around zero that separates a tunnel (above it) from a double track
// (inside it).
constexpr float kBridgeLevel = 0.001f;

// Children whose names begin with these prefixes are looked up under one shared schema name.
constexpr std::string_view kDescriptionPrefix = "description-";
constexpr std::string_view kUsernamePrefix = "username-";
constexpr std::string_view kStringTablePrefix = "string-table-";
constexpr std::string_view kSmokePrefix = "smoke";
// Smoke tags a smoke with its own "file" does not need.
const char* const kSmokeFileTagNames[] = {"lifetime", "maxsize", "minsize", "rate", "velocity"};
// Schema and config words outside the shared vocabulary.
const Vak::PString kSequence("sequence");
const Vak::PString kFile("file");

bool StartsWith(const Vak::PString& text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix just compares unequal:
  // "smok" does not start with "smoke".
  return std::string_view(text.c_str()).substr(0, prefix.size()) == prefix;
}

bool IsIdentityName(const Vak::PString& name) {
  // The ASCII case is ignored. AddTag uses this to keep these tags apart until
  // MoveIdentityTagsFirst puts them at the front.
  return name.EqualsIgnoreCase(Words::kKuid.c_str()) || name.EqualsIgnoreCase(Words::kUsername.c_str());
}

// The child chunk of that name (a container or a value), or null.
ACSChunkPtr ChildChunk(const ACSChunkPtr& parent, const Vak::PString& name) {
  if (!parent.Get()) return ACSChunkPtr();
  ACSChunkPtr child = parent->FindChild(name);
  // A child that reports IsNull becomes an empty pointer, so callers can test with Get() alone.
  return child.IsNull() ? ACSChunkPtr() : child;
}

// Copies every child of `from` into `into`, one of the same name replaced.
void CopyChildren(const ACSChunkPtr& from, ACSChunkPtr& into) {
  // SetChild replaces a same-named child, so whatever is copied last wins; the merge walks depend
  // on this to decide precedence.
  const int count = from.GetChildCount();
  for (int i = 0; i < count; ++i) {
    const Vak::PString name = from.GetChildName(i);
    ACSChunkPtr child = ChildChunk(from, name);
    if (child.Get()) into.SetChild(name, child);
  }
}

// The name with its last one or two digits made "0" ("light12" gives
// "light0"); empty when it does not end in digits.
Vak::PString SequenceBaseName(const Vak::PString& name) {
  const std::string text = name.c_str();
  const std::size_t length = text.size();
  auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(text[i])) != 0; };
  // Two trailing digits need a length over 3, so "a12" falls through to the single-digit case and
  // gives "a10", while "ab1" gives "ab0".
  if (length > 3 && digit(length - 1) && digit(length - 2)) return Vak::PString((text.substr(0, length - 2) + "0").c_str());
  if (length >= 3 && digit(length - 1)) return Vak::PString((text.substr(0, length - 1) + "0").c_str());
  return Vak::PString();
}

ACSChunkPtr LookUpTagEntry(const Vak::PString& name, const ACSChunkPtr& entry,
                           const std::vector<ACSChunkPtr>& inherited) {
  // Search order: the entry's own subpossibilities, each inherited entry's subpossibilities, each
  // inherited entry's tagarray, and the entry's own tagarray last.
  ACSChunkPtr found = entry.GetChildContainer(Words::kSubpossibilities).GetChildContainer(name);
  if (found.Get()) return found;
  for (const ACSChunkPtr& other : inherited) {
    found = other.GetChildContainer(Words::kSubpossibilities).GetChildContainer(name);
    if (found.Get()) return found;
  }
  for (const ACSChunkPtr& other : inherited) {
    found = other.GetChildContainer(Words::kTagarray).GetChildContainer(name);
    if (found.Get()) return found;
  }
  return entry.GetChildContainer(Words::kTagarray).GetChildContainer(name);
}

// The first sub-entry with a non-zero "numarray", which types the children
// named by a number ("0", or one that reads as non-zero).
ACSChunkPtr NumberedEntry(const ACSChunkPtr& entry, const Vak::PString& name) {
  // Only "0" or a name whose leading digits read as non-zero gets through: "abc" is rejected,
  // while "12x" passes as 12.
  if (!(name == Words::kZero) && std::atoi(name.c_str()) == 0) return ACSChunkPtr();
  const ACSChunkPtr subs = entry.GetChildContainer(Words::kSubpossibilities);
  const int count = subs.GetChildCount();
  for (int i = 0; i < count; ++i) {
    const ACSChunkPtr sub = subs.GetChildContainer(subs.GetChildName(i));
    // The first sub-entry in schema order with numarray set types every numbered child; any later
    // ones are not consulted.
    if (sub.GetChildInt(Words::kNumarray, 0) != 0) return sub;
  }
  return ACSChunkPtr();
}

// Every rule runs, even after one failed.
template <typename Subject, typename Rule>
bool RunRules(Subject* subject, const std::vector<Rule>& rules, const std::vector<ACSChunkPtr>& arguments) {
  bool passed = true;
  // rules and arguments are filled in pairs by AddRule and AddContainerRule, so index i addresses
  // matching entries in both.
  for (std::size_t i = 0; i < rules.size(); ++i)
    if (!rules[i](subject, arguments[i])) passed = false;
  return passed;
}

// The walk is depth-first over the entry's "inherit" children. Enter is called before an inherited
// entry's own ancestors are walked and Leave after them, so Leave sees the farthest ancestors
// first. A name with no schema entry still gets Enter and Leave with an empty chunk but is not
// descended.
void WalkFrom(const ACSChunkPtr& schema, const ACSChunkPtr& entry, std::vector<ACSChunk*>& path,
              InheritanceVisitor& visitor) {
  const ACSChunkPtr inherit = entry.GetChildContainer(Words::kInherit);
  const int count = inherit.GetChildCount();
  for (int i = 0; i < count; ++i) {
    const Vak::PString name = inherit.GetChildName(i);
    ACSChunkPtr inherited = schema.GetChildContainer(name);
    // Only the current chain is in path, so a cycle is skipped, but an entry reached through two
    // different branches is visited twice.
    if (inherited.Get() && std::find(path.begin(), path.end(), inherited.Get()) != path.end()) continue;
    visitor.Enter(name, inherited);
    if (inherited.Get()) {
      path.push_back(inherited.Get());
      WalkFrom(schema, inherited, path, visitor);
      path.pop_back();
    }
    visitor.Leave(name, inherited);
  }
}

} // namespace

// ------------------------------------------------------------------- tags

Tag::Tag(int32_t tagIndex, Container* tagOwner, const Vak::PString& tagName)
    : name(tagName), index(tagIndex), owner(tagOwner) {
  ++gLiveTags;
}

Tag::~Tag() {
  // The error handler and data manager are called only when they still exist, so destruction after
  // either is gone skips that step.
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->RemoveTagMessage(this);
  if (DataManager* manager = DataManager::TryInstance()) manager->RemoveTagFromLists(this);
  --gLiveTags;
}

int Tag::LiveCount() { return gLiveTags; }

void Tag::ReadValidation(const ACSChunkPtr& subEntry) {
  const ACSChunkPtr validation = subEntry.GetChildContainer(Words::kValidation);
  const int count = validation.GetChildCount();
  for (int i = 0; i < count; ++i) {
    // Every TagRules row whose name matches is added, each paired with the validation child of
    // that name as its arguments.
    const Vak::PString ruleName = validation.GetChildName(i);
    for (const ValidationRule<TagRule>& row : TagRules())
      if (row.name == ruleName) AddRule(row.function, ChildChunk(validation, ruleName));
  }
}

void Tag::AddRule(TagRule rule, const ACSChunkPtr& arguments) {
  rules.push_back(rule);
  ruleArguments.push_back(arguments);
}

bool Tag::RunValidationRules() { return RunRules(this, rules, ruleArguments); }

// ------------------------------------------------------------- containers

Container::Container() { ++gLiveContainers; }

Container::~Container() {
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->RemoveContainerMessage(this);
  if (DataManager* manager = DataManager::TryInstance()) {
    manager->RemoveLoadedObject(this);
    manager->ClearReferenceList(Words::kAttachedTrack);
    manager->ClearReferenceList(Words::kQueues);
    manager->ClearReferenceList(Words::kMeshTable);
    manager->RemoveContainerFromLists(this);
  }
  --gLiveContainers;
  // This container owns the tags in all three lists and its children; each child's destructor
  // repeats this down the tree.
  for (Tag* tag : tags) delete tag;
  for (Tag* tag : identityTags) delete tag;
  for (Tag* tag : optionalTags) delete tag;
  for (Container* child : children) delete child;
}

int Container::LiveCount() { return gLiveContainers; }

void Container::AddTag(Tag* tag) {
  // Identity tags wait in their own list until MoveIdentityTagsFirst puts them ahead of the
  // others.
  if (IsIdentityName(tag->name)) {
    identityTags.push_back(tag);
  } else {
    tags.push_back(tag);
  }
}

void Container::AddChild(Container* child) { children.push_back(child); }

void Container::AddContainerRule(ContainerRule rule, const ACSChunkPtr& arguments) {
  rules.push_back(rule);
  ruleArguments.push_back(arguments);
}

bool Container::RunValidationRules() { return RunRules(this, rules, ruleArguments); }

void Container::AddElementType(const Vak::PString& elementName, const ACSChunkPtr& type) {
  // The first type registered for an element name wins, and elementNames stays parallel to
  // elementTypes.
  if (std::find(elementNames.begin(), elementNames.end(), elementName) != elementNames.end()) return;
  elementNames.push_back(elementName);
  elementTypes.push_back(type);
}

void Container::AttachRawChunk(const ACSChunkPtr& chunk) { extensions.DeepCopy(chunk); }

void Container::RemoveOptionalTag(const Vak::PString& tagName) {
  // Only the first optional tag with that name is removed and deleted; if there is none, nothing
  // happens.
  auto it = std::find_if(optionalTags.begin(), optionalTags.end(), [&](Tag* tag) { return tag->name == tagName; });
  if (it == optionalTags.end()) return;
  Tag* tag = *it;
  optionalTags.erase(it);
  delete tag;
}

Tag* Container::FindTag(const Vak::PString& tagName) const {
  // Optional tags are not searched, so CreateTag's duplicate check lets a config tag coexist
  // briefly with a same-named optional one until it removes that one.
  for (const std::vector<Tag*>* list : {&tags, &identityTags})
    for (Tag* tag : *list)
      if (tag->name == tagName) return tag;
  return nullptr;
}

Vak::PString Container::ConfigKind() const {
  const Container* root = this;
  while (root->parent) root = root->parent;
  return root->config.GetChildString(Words::kKind);
}

Vak::PString Container::PathFromRoot() const {
  std::vector<const Container*> chain;
  // The root, having no parent, is left out. For root > "mesh-table" > "default" the result is
  // "mesh-table\default", and the root itself gives an empty path.
  for (const Container* node = this; node && node->parent; node = node->parent) chain.push_back(node);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '\\';
    path += (*it)->name.c_str();
  }
  return Vak::PString(path.c_str());
}

ACSChunkPtr Container::FindSchemaEntry(const Vak::PString& entryName) const {
  return schema.GetChildContainer(entryName);
}

// ------------------------------------------------------------------ schema

ACSChunkPtr FindKindSchemaEntry(const Vak::PString& kind) {
  // Instance is not checked for null here. The kind is lower-cased, and an entry counts only if
  // its toplevel value is non-zero; a miss reloads the schema once and tries again.
  DataManager* manager = DataManager::Instance();
  Vak::PString lower = kind;
  LowerCasePString(lower);
  auto topLevel = [&]() {
    ACSChunkPtr entry = manager->GetSchema().GetChildContainer(lower);
    return entry.Get() && entry.GetChildInt(Words::kTopLevel, 0) != 0 ? entry : ACSChunkPtr();
  };
  ACSChunkPtr entry = topLevel();
  if (entry.Get()) return entry;
  manager->LoadSchema();
  return topLevel();
}

ACSChunkPtr FindTagSchemaEntry(const Vak::PString& tagName, const ACSChunkPtr& entry,
                               const std::vector<ACSChunkPtr>& inherited) {
  // First the exact name is tried. Then the sequence base is tried: "light12" falls back to
  // "light0", but only when that entry has "sequence" set. Finally a numbered entry is tried.
  ACSChunkPtr found = LookUpTagEntry(tagName, entry, inherited);
  if (found.Get()) return found;
  const Vak::PString base = SequenceBaseName(tagName);
  if (base.Length() > 0) {
    found = LookUpTagEntry(base, entry, inherited);
    if (found.Get() && found.GetChildInt(kSequence, 0) != 0) return found;
  }
  // A list of values such as a KUID table names its tags by number, as an
  // array names its child containers.
  return NumberedEntry(entry, tagName);
}

void WalkInheritance(const ACSChunkPtr& schema, const ACSChunkPtr& entry, InheritanceVisitor& visitor) {
  // The start entry is already on the path, so an entry that names itself in "inherit" is skipped.
  std::vector<ACSChunk*> path{entry.Get()};
  WalkFrom(schema, entry, path, visitor);
}

namespace {

std::vector<ACSChunkPtr> WalkInheritedEntries(const ACSChunkPtr& schema, const ACSChunkPtr& entry) {
  struct Collector : InheritanceVisitor {
    std::vector<ACSChunkPtr> entries;
    void Enter(const Vak::PString&, const ACSChunkPtr& inherited) override {
      // Entries come in Enter order, that is nearest ancestor first, and names with no schema
      // entry are left out.
      if (inherited.Get()) entries.push_back(inherited);
    }
    void Leave(const Vak::PString&, const ACSChunkPtr&) override {}
  } collector;
  WalkInheritance(schema, entry, collector);
  return std::move(collector.entries);
}

MergedSchema WalkMergedSchema(const ACSChunkPtr& schema, const ACSChunkPtr& entry) {
  struct Merger : InheritanceVisitor {
    MergedSchema merged;
    // Every inherited name is recorded, including names the schema lacks.
    void Enter(const Vak::PString& name, const ACSChunkPtr&) override { merged.inheritedNames.push_back(name); }
    // Taking on Leave copies far ancestors before near ones, and the entry's own Take runs last,
    // so a nearer definition overrides a farther one of the same name.
    void Leave(const Vak::PString&, const ACSChunkPtr& inherited) override { Take(inherited); }
    void Take(const ACSChunkPtr& from) {
      CopyChildren(from.GetChildContainer(Words::kSubpossibilities), merged.subpossibilities);
      CopyChildren(from.GetChildContainer(Words::kTagarray), merged.tagArray);
      CopyChildren(from.GetChildContainer(Words::kArrayElement), merged.arrayElements);
    }
  } merger;
  // The three targets are made containers before the walk so that CopyChildren has somewhere to
  // write.
  merger.merged.subpossibilities.MakeContainer();
  merger.merged.tagArray.MakeContainer();
  merger.merged.arrayElements.MakeContainer();
  WalkInheritance(schema, entry, merger);
  merger.Take(entry);
  return std::move(merger.merged);
}

ACSChunkPtr WalkInheritedValidation(const ACSChunkPtr& schema, const ACSChunkPtr& entry) {
  struct Collector : InheritanceVisitor {
    ACSChunkPtr validation;
    void Leave(const Vak::PString&, const ACSChunkPtr& inherited) override {
      CopyChildren(inherited.GetChildContainer(Words::kValidation), validation);
    }
  } collector;
  collector.validation.MakeContainer();
  // Here the entry's own rules are copied first and ancestors' rules on Leave afterwards, so a
  // same-named inherited rule replaces an earlier one.
  CopyChildren(entry.GetChildContainer(Words::kValidation), collector.validation);
  WalkInheritance(schema, entry, collector);
  return collector.validation;
}

// The inheritance walks of the schema's entries, made once each: the schema
// stays as loaded for the data manager's life, and the walks' answers share
// its chunks and are only read.
struct InheritanceMemo : DataManager::SchemaMemo {
  // Each walk is computed on its first request and then kept; an empty optional means not yet
  // computed.
  struct Walks {
    ACSChunkPtr entry;  // held, so that no other chunk takes its address
    std::optional<std::vector<ACSChunkPtr>> inherited;
    std::optional<MergedSchema> merged;
    std::optional<ACSChunkPtr> validation;
    std::optional<std::vector<Vak::PString>> compulsory;
  };
  struct SubWords {
    ACSChunkPtr sub;  // held, as `Walks::entry` is
    SubEntryWords words;
  };
  // Compared in MemoOf, so a memo made for an earlier schema is replaced rather than reused.
  ACSChunkPtr schema;
  std::unordered_map<const ACSChunk*, Walks> walks;
  std::unordered_map<const ACSChunk*, SubWords> subWords;
};

// The memo of the data manager's loaded schema, or null when `schema` is not
// that one.
InheritanceMemo* MemoOf(const ACSChunkPtr& schema) {
  DataManager* manager = DataManager::Instance();
  // Memoising applies only to the data manager's loaded schema; any other schema makes callers
  // walk afresh every time.
  if (!manager || !schema.Get() || !manager->SchemaLoaded() || schema.Get() != manager->GetSchema().Get())
    return nullptr;
  auto* memo = dynamic_cast<InheritanceMemo*>(manager->schemaMemo.get());
  // A memo of another type, or one made for a different schema, is dropped together with every
  // walk it held.
  if (!memo || memo->schema.Get() != schema.Get()) {
    auto made = std::make_unique<InheritanceMemo>();
    made->schema = schema;
    memo = made.get();
    manager->schemaMemo = std::move(made);
  }
  return memo;
}

// The memo's walks of `entry`, or null when `schema` is not the data
// manager's.
InheritanceMemo::Walks* WalksOf(const ACSChunkPtr& schema, const ACSChunkPtr& entry) {
  InheritanceMemo* memo = entry.Get() ? MemoOf(schema) : nullptr;
  if (!memo) return nullptr;
  // operator[] creates an empty record on first use; the entry is stored once to pin its address
  // as the key.
  InheritanceMemo::Walks& walks = memo->walks[entry.Get()];
  if (!walks.entry.Get()) walks.entry = entry;
  return &walks;
}

SubEntryWords ReadWords(const ACSChunkPtr& sub) {
  SubEntryWords words;
  words.kind = sub.GetChildString(Words::kKind);
  words.elementType = sub.GetChildString(Words::kElementType);
  words.defaultValue = sub.GetChildString(Words::kDefault);
  words.type = sub.GetChildString(Words::kType);
  words.filter = sub.GetChildString(Words::kFilter);
  // A missing flag reads as 0, that is false.
  words.compulsory = sub.GetChildInt(Words::kCompulsory, 0) != 0;
  words.disabled = sub.GetChildInt(Words::kDisabled, 0) != 0;
  return words;
}

} // namespace

// The result refers either into the memo or into scratch, so the caller's scratch must outlive its
// use of the result.
const SubEntryWords& ReadSubEntryWords(const ACSChunkPtr& schema, const ACSChunkPtr& sub, SubEntryWords& scratch) {
  InheritanceMemo* memo = sub.Get() ? MemoOf(schema) : nullptr;
  if (!memo) return scratch = ReadWords(sub);
  InheritanceMemo::SubWords& held = memo->subWords[sub.Get()];
  // An empty held.sub marks a record not yet filled.
  if (!held.sub.Get()) {
    held.words = ReadWords(sub);
    held.sub = sub;
  }
  return held.words;
}

std::vector<ACSChunkPtr> InheritedEntries(const ACSChunkPtr& schema, const ACSChunkPtr& entry) {
  InheritanceMemo::Walks* walks = WalksOf(schema, entry);
  if (!walks) return WalkInheritedEntries(schema, entry);
  if (!walks->inherited) walks->inherited = WalkInheritedEntries(schema, entry);
  // The cached vector is returned by copy, so callers may change their copy freely.
  return *walks->inherited;
}

MergedSchema MergeInheritedSchema(const ACSChunkPtr& schema, const ACSChunkPtr& entry) {
  InheritanceMemo::Walks* walks = WalksOf(schema, entry);
  if (!walks) return WalkMergedSchema(schema, entry);
  if (!walks->merged) walks->merged = WalkMergedSchema(schema, entry);
  return *walks->merged;
}

ACSChunkPtr CollectInheritedValidation(const ACSChunkPtr& schema, const ACSChunkPtr& entry) {
  InheritanceMemo::Walks* walks = WalksOf(schema, entry);
  if (!walks) return WalkInheritedValidation(schema, entry);
  if (!walks->validation) walks->validation = WalkInheritedValidation(schema, entry);
  return *walks->validation;
}

void MoveIdentityTagsFirst(Container* container) {
  // The identity tags keep their order at the front, and the list is emptied so a second call adds
  // nothing.
  container->tags.insert(container->tags.begin(), container->identityTags.begin(), container->identityTags.end());
  container->identityTags.clear();
}

// Element sub-entries register element types. Value sub-entries make tags from schema defaults:
// compulsory ones go to the tag lists and optional ones to optionalTags. With flag non-zero, as
// both shown callers pass, compulsory values are skipped and left for BuildFromConfig.
void Container::ApplySchema(const ACSChunkPtr& entry, int flag) {
  MergedSchema merged = MergeInheritedSchema(schema, entry);
  for (const Vak::PString& inheritedName : merged.inheritedNames) inheritedNames.push_back(inheritedName);
  const int count = merged.subpossibilities.GetChildCount();
  for (int i = 0; i < count; ++i) {
    const Vak::PString subName = merged.subpossibilities.GetChildName(i);
    const ACSChunkPtr sub = merged.subpossibilities.GetChildContainer(subName);
    if (!sub.Get()) continue;
    SubEntryWords scratch;
    const SubEntryWords& words = ReadSubEntryWords(schema, sub, scratch);
    const bool compulsory = words.compulsory;
    if (words.kind == Words::kElement) {
      const ACSChunkPtr type = FindSchemaEntry(words.elementType);
      if (compulsory) compulsoryElementTypes.push_back(type);
      AddElementType(subName, type);
    } else if (words.kind == Words::kValue && (!compulsory || flag == 0)) {
      // Null when a tag of that name already exists in tags or identityTags.
      Tag* tag = CreateTag(this, subName, sub, ACSChunkPtr());
      if (!tag) continue;
      tag->ReadValidation(sub);
      if (compulsory) {
        AddTag(tag);
      } else {
        optionalTags.push_back(tag);
      }
    }
  }
  // The merged tag array replaces any earlier one, and each array-element value names a type that
  // is registered under that same name.
  tagArray = merged.tagArray;
  const int elements = merged.arrayElements.GetChildCount();
  for (int i = 0; i < elements; ++i) {
    const Vak::PString typeName = merged.arrayElements.GetChildString(merged.arrayElements.GetChildName(i));
    if (typeName.Length() > 0) AddElementType(typeName, FindSchemaEntry(typeName));
  }
}

void Container::ReadValidation(const ACSChunkPtr& entry, Container* target) {
  // Rules are read through this container's schema but added to target, which lets a parent load a
  // new child's rules.
  const ACSChunkPtr validation = CollectInheritedValidation(schema, entry);
  const int count = validation.GetChildCount();
  for (int i = 0; i < count; ++i) {
    const Vak::PString ruleName = validation.GetChildName(i);
    for (const ValidationRule<ContainerRule>& row : ContainerRules())
      if (row.name == ruleName) target->AddContainerRule(row.function, ChildChunk(validation, ruleName));
  }
}

// Only the entry's own subpossibilities are read; BuildFromConfig calls this once per inherited
// entry. A compulsory sub-entry with an "element" string is left out.
std::vector<Vak::PString> Container::GetCompulsoryNames(const ACSChunkPtr& entry) {
  InheritanceMemo::Walks* walks = WalksOf(schema, entry);
  if (walks && walks->compulsory) return *walks->compulsory;
  std::vector<Vak::PString> names;
  const ACSChunkPtr subs = entry.GetChildContainer(Words::kSubpossibilities);
  const int count = subs.GetChildCount();
  for (int i = 0; i < count; ++i) {
    const Vak::PString subName = subs.GetChildName(i);
    const ACSChunkPtr sub = subs.GetChildContainer(subName);
    if (sub.GetChildInt(Words::kCompulsory, 0) != 0 && sub.GetChildString(Words::kElement).Length() == 0)
      names.push_back(subName);
  }
  if (walks) walks->compulsory = names;
  return names;
}

void Container::ReadObsoleteTags(const ACSChunkPtr& entry) {
  const ACSChunkPtr obsolete = entry.GetChildContainer(Words::kObsoleteTag);
  const int count = obsolete.GetChildCount();
  // Names are appended on every call, so the same name can appear more than once.
  for (int i = 0; i < count; ++i) obsoleteNames.push_back(obsolete.GetChildName(i));
}

ACSChunkPtr Container::FindChildEntry(const ACSChunkPtr& entry, const Vak::PString& childName) {
  const ACSChunkPtr subs = entry.GetChildContainer(Words::kSubpossibilities);
  ACSChunkPtr found = subs.GetChildContainer(childName);
  if (found.Get()) return found;
  // When the entry has an array element, it types every child name not found above, and the
  // numbered lookup is never reached.
  found = entry.GetChildContainer(Words::kArrayElement);
  if (found.Get()) return found;
  return NumberedEntry(entry, childName);
}

bool Container::CheckChildName(const ACSChunkPtr& entry, const Vak::PString& childName, Container* owner,
                               ACSChunkPtr& subEntry) {
  // Every "string-table-…" child shares the string-table sub-entry.
  const Vak::PString lookedUp = StartsWith(childName, kStringTablePrefix) ? Words::kStringTable : childName;
  subEntry = FindChildEntry(entry, lookedUp);
  if (subEntry.Get()) return true;
  // Other unknown names return false without a report; the caller reports them after trying
  // inherited entries.
  if (!StartsWith(childName, kSmokePrefix)) return false;
  subEntry = FindSchemaEntry(Words::kSmoke);
  if (subEntry.Get()) return true;
  Report::ContainerError(owner, Msg::kNoSmokeEntry);
  return false;
}

Vak::PString Container::ChooseContainerType(const ACSChunkPtr& subEntry, const Vak::PString& childName) {
  // Keys "container-type0", "container-type1" and so on are read until the first gap, and the
  // first type whose text contains the child name is chosen. With no match, container-type0 is
  // used.
  for (int i = 0;; ++i) {
    Vak::PString key;
    key.Setf("container-type%i", i);
    if (!subEntry.HasChild(key)) break;
    const Vak::PString type = subEntry.GetChildString(key);
    if (std::strstr(type.c_str(), childName.c_str())) return type;
  }
  return subEntry.GetChildString(Words::kContainerType0);
}

Tag* Container::NewTag(int32_t tagIndex, Container* owner, const Vak::PString& tagName) {
  return new Tag(tagIndex, owner, tagName);
}

Tag* Container::CreateTag(Container* owner, const Vak::PString& tagName, const ACSChunkPtr& subEntry,
                          const ACSChunkPtr& fromConfig) {
  // A second tag of the same name in tags or identityTags is refused with null.
  if (owner->FindTag(tagName)) return nullptr;
  // The index is the owner's tag count when the tag is made, so it counts neither identity nor
  // optional tags.
  Tag* tag = NewTag(static_cast<int32_t>(owner->tags.size()), owner, tagName);
  SubEntryWords scratch;
  const SubEntryWords& words = ReadSubEntryWords(owner->schema, subEntry, scratch);
  Vak::PString value = fromConfig.GetChildString(tagName);
  // An empty config value also falls back to the schema default, and a default naming the parent
  // becomes the owner's name.
  if (value.Length() == 0) {
    value = words.defaultValue;
    if (value == Words::kParent) value = owner->name;
  }
  tag->value = value;
  // A non-compulsory tag read from config replaces the optional placeholder that ApplySchema made
  // from the default.
  if (!words.compulsory && fromConfig.Get()) owner->RemoveOptionalTag(tagName);
  // The hook records nothing, so it gets the entry's format and the name
  // rather than a text formatted for every tag.
  if (ErrorHandler* handler = ErrorHandler::Instance())
    handler->TraceDetail(DataManager::Instance()->GetString(Msg::kTraceTag).c_str(), tagName.c_str());
  SetupTagFromSchema(tag, subEntry, fromConfig, owner);
  return tag;
}

Container* Container::NewChild(const Vak::PString& childName, Container* owner, const Vak::PString& type,
                               int32_t childIndex, const ACSChunkPtr& childConfig) {
  const ACSChunkPtr typeEntry = FindSchemaEntry(type);
  // The type must be a top-level schema entry. On failure the error is reported against the owner
  // and nothing is allocated.
  if (!typeEntry.Get()) {
    Report::ContainerError(owner, Msg::kUnknownContainerType, type);
    return nullptr;
  }
  // The child shares this container's schema and is not yet in the owner's children; BuildChild
  // adds it.
  Container* child = new Container();
  child->name = childName;
  child->parent = owner;
  child->typeName = type;
  child->index = childIndex;
  child->schema = schema;
  child->config = childConfig;
  child->keyName = typeEntry.GetChildString(Words::kSavingname);
  return child;
}

// ------------------------------------------------------------------- load

bool Container::Load(ACSChunkPtr fromConfig) {
  DataManager* manager = DataManager::Instance();
  // The sum is a double (the float read plus 0.001) and is compared as one;
  // only the data manager's copy is narrowed.
  const double build = fromConfig.GetChildFloat(Words::kVelmarBuild, kDefaultBuild) + 0.001;
  // A config without a build uses 1.3, plus the 0.001.
  manager->currentBuild = static_cast<float>(build);
  const int hundredths = BuildHundredths(build, kBuildBiasNone);
  // The upgrade rewrites the stored build, but hundredths keeps the value read, so the track
  // re-kinding below still sees the old build.
  if (hundredths < kUpgradeBuild) {
    UpgradeLegacyConfig(fromConfig);
    fromConfig.SetChildFloat(Words::kVelmarBuild, kUpgradedBuild);
  }

  Vak::PString kind = fromConfig.GetChildString(Words::kKind);
  if (kind == Words::kBridge) {
    const float height = fromConfig.GetChildFloat(Words::kHeight, 0.0f);
    // For example, height 0.5 gives a tunnel, 0.0 a double track, and -1.0 stays a bridge.
    if (height > kBridgeLevel) {
      kind = Words::kTunnel;
    } else if (height >= -kBridgeLevel) {
      kind = Words::kDoubleTrack;
    }
  } else if (kind == Words::kTrack && hundredths < kUpgradeBuild) {
    // Older tracks are re-kinded by which mesh child they carry, chunky mesh being checked first.
    if (fromConfig.HasChild(Words::kChunkyMesh)) {
      kind = Words::kChunkyTrack;
    } else if (fromConfig.HasChild(Words::kUnitMesh)) {
      kind = Words::kMeshReducingTrack;
    } else {
      kind = Words::kObsoleteTrack;
    }
  } else if (kind == Words::kScenery && fromConfig.HasChild(Words::kTrackside)) {
    kind = Words::kSceneryTrackside;
  }

  if (kind.Length() == 0) {
    Report::Error(Msg::kNoKind);
    return false;
  }
  const ACSChunkPtr entry = FindKindSchemaEntry(kind);
  if (!entry.Get()) {
    Report::Error(Msg::kKindNotTopLevel, kind);
    return false;
  }

  // The root has no parent, index 0, and takes the kind as both name and type.
  config = fromConfig;
  schema = manager->GetSchema();
  parent = nullptr;
  index = 0;
  name = kind;
  typeName = kind;
  loaded = 1;
  // Flag 1 leaves compulsory values to BuildFromConfig, which creates them from the config or
  // warns when they are missing.
  ApplySchema(entry, 1);
  ReadValidation(entry, this);
  if (fromConfig.HasChild(Words::kAlias)) {
    // The alias is only flagged and warned about; loading continues.
    manager->meshAssetSeen = true;
    Report::Warning(Msg::kAliasUsed);
  }
  return BuildFromConfig(fromConfig, entry, this);
}

bool Container::BuildChild(Container* child, const ACSChunkPtr& typeEntry, const ACSChunkPtr& childConfig,
                           Container* owner) {
  // Rules are read through the owner but attached to the child.
  child->ApplySchema(typeEntry, 1);
  owner->ReadValidation(typeEntry, child);
  owner->AddChild(child);
  if (child->BuildFromConfig(childConfig, typeEntry, child)) return true;
  // The child is taken out of owner->children before deletion, since the owner's destructor
  // deletes every child it still lists.
  std::erase(owner->children, child);
  delete child;
  return false;
}

bool Container::BuildFromConfig(const ACSChunkPtr& fromConfig, const ACSChunkPtr& entry, Container* owner) {
  DataManager* manager = DataManager::Instance();
  // Compulsory and obsolete names are gathered from the entry and every inherited entry before any
  // child is read.
  const std::vector<ACSChunkPtr> inherited = InheritedEntries(schema, entry);
  std::vector<Vak::PString> compulsory = GetCompulsoryNames(entry);
  owner->ReadObsoleteTags(entry);
  for (const ACSChunkPtr& other : inherited) {
    for (const Vak::PString& more : GetCompulsoryNames(other)) compulsory.push_back(more);
    owner->ReadObsoleteTags(other);
  }

  bool built = true;
  const int count = fromConfig.GetChildCount();
  for (int i = 0; i < count; ++i) {
    const Vak::PString childName = fromConfig.GetChildName(i);
    Report::Trace("we're now doing the tag: %s", childName);
    const ACSChunkPtr childConfig = fromConfig.GetChildContainer(childName);
    if (childConfig.Get()) {
      ACSChunkPtr sub;
      // The entry is tried first, then inherited entries until one knows the name; CheckChildName
      // may report a missing smoke entry once per entry tried.
      bool known = CheckChildName(entry, childName, owner, sub);
      for (std::size_t k = 0; !known && k < inherited.size(); ++k)
        known = CheckChildName(inherited[k], childName, owner, sub);
      if (!known) {
        if (std::find(owner->obsoleteNames.begin(), owner->obsoleteNames.end(), childName) !=
            owner->obsoleteNames.end()) {
          Report::Warning(Msg::kObsoleteName, childName, owner->name);
        } else {
          Report::ContainerError(owner, Msg::kUnknownName, childName, owner->name);
        }
        // A child named as the cache folder is also reported as an error, besides the unknown-name
        // report above.
        if (childName == Words::kDotCache) Report::Error(Msg::kCacheFolder);
        continue;
      }
      // The index is the owner's child count before this child is added, and it is taken even if
      // the build later fails.
      const auto childIndex = static_cast<int32_t>(owner->children.size());
      Vak::PString type;
      // The type is chosen in this order: the container-type list, then an element kind's element
      // type, then smoke by icon or when the sub-entry is the smoke entry itself. Anything else is
      // reported and skipped.
      if (sub.HasChild(Words::kContainerType0)) {
        type = ChooseContainerType(sub, childName);
        Report::Trace("we're now up to %s", type);
      } else if (sub.GetChildString(Words::kKind) == Words::kElement) {
        type = sub.GetChildString(Words::kElementType);
      } else if (sub.GetChildString(Words::kIcon) == Words::kSmoke || sub == FindSchemaEntry(Words::kSmoke)) {
        type = Words::kSmoke;
      } else {
        Report::ContainerError(owner, Msg::kUnknownChildKind, childName);
        continue;
      }
      Container* child = NewChild(childName, owner, type, childIndex, childConfig);
      // An unknown type ends the whole build at once, leaving children made so far in place.
      if (!child) return false;
      manager->AddReference(owner->name, child);
      if (!BuildChild(child, FindSchemaEntry(type), childConfig, owner)) built = false;
      continue;
    }

    // The name is struck from the compulsory list even if CreateTag refuses it as a duplicate.
    std::erase(compulsory, childName);
    Vak::PString lookedUp = childName;
    // A name can carry at most one of the two prefixes, so at most one rename applies.
    if (StartsWith(childName, kDescriptionPrefix)) lookedUp = Words::kDescription;
    if (StartsWith(childName, kUsernamePrefix)) lookedUp = Words::kUsername;
    const ACSChunkPtr sub = FindTagSchemaEntry(lookedUp, entry, inherited);
    if (Tag* tag = CreateTag(owner, childName, sub, fromConfig)) {
      tag->ReadValidation(sub);
      owner->AddTag(tag);
    }
  }

  // A smoke with a "file" tag needs none of its own rate, size, lifetime or velocity tags. So with
  // file present, a missing "rate" is neither created nor warned about.
  const bool hasFile = owner->FindTag(kFile) != nullptr;
  for (const Vak::PString& missing : compulsory) {
    const bool smokeTag = std::any_of(std::begin(kSmokeFileTagNames), std::end(kSmokeFileTagNames),
                                      [&](const char* word) { return std::strcmp(missing.c_str(), word) == 0; });
    if (smokeTag && hasFile) continue;
    const ACSChunkPtr sub = FindTagSchemaEntry(missing, entry, inherited);
    // With no config, the tag takes the schema default, and a warning follows for each tag made
    // this way.
    Tag* tag = CreateTag(owner, missing, sub, ACSChunkPtr());
    if (!tag) continue;
    Report::TagWarning(tag, Msg::kMissingCompulsoryTag, missing);
    owner->AddTag(tag);
  }
  // This runs after every tag is made, so identity tags lead whichever list order they were added
  // in.
  MoveIdentityTagsFirst(owner);
  return built;
}

} // namespace RUZLib
