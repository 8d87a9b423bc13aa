/*
 * Tests of ACSChunkPtr, a reference-counted handle to a tree of named chunks, and of the file
 * forms it saves and loads. The first group covers null and container states and reference counts,
 * then typed getters with their defaults and conversions, setters that replace a name by moving it
 * to the end, deep copies, and the KUID list helpers. The second group saves and loads trees as
 * binary (.chump, .cdp, .cdp2) or text (.txt) by extension, checks exact bytes, and checks what
 * load and save do on bad, missing or unwritable files. IntArrayChild builds a multi-word int
 * node, SampleTree a tree with each value kind, and ExpectSameTree compares two trees node by
 * node.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Vak/Bexlorn/ByteOrder.h"
#include "content/ACSChunk.h"
#include "content/ACSChunkPtr.h"
#include "content/KUID.h"
#include "content/TDBTags.h"
#include "tests/content/ChunkNames.h"
#include "tests/platform/os/TempFolder.h"

namespace {

// Builds a node tagged kACSInt whose payload is every value as consecutive little-endian 32-bit
// words, so {1, 2} gives 8 bytes; the single-int getters then see a payload of the wrong size.
ACSChunkPtr IntArrayChild(std::initializer_list<int32_t> values) {
  std::vector<uint8_t> bytes;
  for (int32_t v : values) Vak::AppendLE32(bytes, static_cast<uint32_t>(v));
  return ACSChunkPtr(
      new TDBDataTag(kACSInt, ACSRawDataCore::CreateCopy(static_cast<uint32_t>(bytes.size()), bytes.data())));
}

} // namespace

TEST(ChunkPtr, PointerStatesAndReferenceCounts) {
  ACSChunkPtr p;
  // A default-constructed pointer is null, yet reads on it still work: zero children and an empty
  // name rather than a failure.
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.GetChildCount(), 0);
  EXPECT_STREQ(p.GetChildName(0).c_str(), "");

  p = ACSChunk::GetNull();
  EXPECT_TRUE(p.IsNull());
  p.MakeContainer();  // the shared null chunk is replaced, never edited
  EXPECT_FALSE(p.IsNull());
  EXPECT_EQ(p->GetType(), kACSContainer);
  EXPECT_FALSE(ACSChunk::IsNullChunk(p.Get()));

  // A count of 1 shows p is the only holder; the copy in the block raises it to 2 and leaving the
  // block drops it back.
  ACSChunk* chunk = p.Get();
  EXPECT_EQ(chunk->ReferenceCountValue(), 1);
  {
    ACSChunkPtr copy = p;
    EXPECT_EQ(chunk->ReferenceCountValue(), 2);
    copy = copy;  // self-assignment keeps the chunk
    EXPECT_EQ(chunk->ReferenceCountValue(), 2);
  }
  EXPECT_EQ(chunk->ReferenceCountValue(), 1);
  // GetContainer shares the same chunk rather than making a new one, so once p releases, `same` is
  // the only holder at a count of 1.
  ACSChunkPtr same = p.GetContainer();
  EXPECT_EQ(same.Get(), chunk);
  p.Release();
  EXPECT_EQ(p.Get(), nullptr);
  EXPECT_EQ(same->ReferenceCountValue(), 1);

  // A data node of type kACSEmpty with no data also reads as null, so IsNull covers more than a
  // missing pointer.
  ACSChunkPtr empty(new TDBDataTag(kACSEmpty, ACSRawDataPtr()));
  EXPECT_TRUE(empty.IsNull());
}

TEST(ChunkPtr, TypedGettersFallBackToDefaults) {
  ACSChunkPtr none;
  // On a null pointer each typed getter returns the caller's default, the string getter an empty
  // string, and the type getter kACSEmpty.
  EXPECT_EQ(none.GetChildInt("a", 7), 7);
  EXPECT_EQ(none.GetChildFloat("a", 1.5f), 1.5f);
  EXPECT_TRUE(none.GetChildBool("a", true));
  EXPECT_EQ(none.GetChildKUID("a", KUID(1, 2, 0)), KUID(1, 2, 0));
  EXPECT_STREQ(none.GetChildString("a").c_str(), "");
  EXPECT_FALSE(none.GetChildContainer("a").Get());
  EXPECT_FALSE(none.GetChildData("a"));
  EXPECT_FALSE(none.HasChild("a"));
  EXPECT_EQ(none.GetChildType("a"), kACSEmpty);

  ACSChunkPtr p;
  p.SetChildString("s", "hello");
  p.SetChild("ints", IntArrayChild({1, 2}));
  p.SetChildNull("n");
  // On a live container the int getter still gives the default for a missing name, for text that
  // is not a number and for a payload that is not exactly 4 bytes.
  EXPECT_EQ(p.GetChildInt("missing", -4), -4);
  EXPECT_EQ(p.GetChildInt("s", -4), -4);      // not a number
  EXPECT_EQ(p.GetChildInt("ints", -4), -4);   // 8 bytes, not 4
  EXPECT_EQ(p.GetChildFloat("n", 0.5f), 0.5f);
  // Any text reads as a KUID: one that does not parse is the null KUID.
  EXPECT_EQ(p.GetChildKUID("ints", KUID(3, 3, 0)), KUID::Null());
  // A null child yields the default KUID, unlike the int array above, which reads as text that
  // does not parse and so gives the null KUID.
  EXPECT_EQ(p.GetChildKUID("n", KUID(3, 3, 0)), KUID(3, 3, 0));
  EXPECT_STREQ(p.GetChildString("n").c_str(), "");
  // The array getter empties its output before failing, so the three 9s do not survive a missed
  // lookup.
  std::vector<float> values = {9.0f, 9.0f, 9.0f};
  EXPECT_FALSE(p.GetChildFloatArray("missing", values));
  EXPECT_TRUE(values.empty());
}

TEST(ChunkPtr, ReadsConvertBetweenTypes) {
  ACSChunkPtr p;
  p.SetChildString("text12", "12");
  p.SetChildFloat("f", 2.75f);
  p.SetChildFloat("big", 1234567.0f);
  p.SetChildKUID("k", KUID(5, 6, 0));
  p.SetChildString("list", "1,2,3");
  p.SetChild("ints", IntArrayChild({1, 2, 3}));
  p.SetChildInt("i", 42);
  p.SetChildBool("yes", true);

  // Text "12" parses to 12; the float 2.75 gives 2 with its fraction dropped; 1234567.0 is exact
  // in a float and so comes back whole.
  EXPECT_EQ(p.GetChildInt("text12", 0), 12);
  EXPECT_EQ(p.GetChildInt("f", 0), 2);
  EXPECT_EQ(p.GetChildInt("big", 0), 1234567);
  // A KUID reads as its tagged text form and the int array as its values joined by commas,
  // "1,2,3".
  EXPECT_STREQ(p.GetChildString("k").c_str(), "<kuid:5:6>");
  EXPECT_STREQ(p.GetChildString("i").c_str(), "42");
  EXPECT_STREQ(p.GetChildString("f").c_str(), "2.75");
  EXPECT_STREQ(p.GetChildString("ints").c_str(), "1,2,3");
  EXPECT_EQ(p.GetChildFloat("i", 0.0f), 42.0f);
  EXPECT_TRUE(p.GetChildBool("yes", false));
  EXPECT_FALSE(p.GetChildBool("text12x", false));
  EXPECT_EQ(p.GetChildKUID("k", KUID::Null()), KUID(5, 6, 0));
  p.SetChildString("ktext", "<kuid2:1:2:3>");
  EXPECT_EQ(p.GetChildKUID("ktext", KUID::Null()), KUID(1, 2, 3));

  std::vector<float> values;
  // Neither the text list nor the int array counts as a float array; only a child set by
  // SetChildFloatArray is read back.
  EXPECT_FALSE(p.GetChildFloatArray("list", values));
  EXPECT_FALSE(p.GetChildFloatArray("ints", values));
  const float three[] = {1.5f, -2.0f, 3.25f};
  p.SetChildFloatArray("arr", three, 3);
  ASSERT_TRUE(p.GetChildFloatArray("arr", values));
  EXPECT_EQ(values, (std::vector<float>{1.5f, -2.0f, 3.25f}));
  EXPECT_EQ(p.GetChildFloat("arr", 0.0f), 0.0f);  // 12 bytes, not 4

  // A text value's raw data keeps its terminating NUL, so "12" is 3 bytes and can be read as a C
  // string.
  ACSRawDataPtr data = p.GetChildData("text12");
  ASSERT_TRUE(data);
  EXPECT_EQ(data.Size(), 3u);
  EXPECT_STREQ(reinterpret_cast<const char*>(data.Data()), "12");
}

TEST(ChunkPtr, SettersReplaceAndAppend) {
  ACSChunkPtr p;
  p.SetChildInt("a", 1);
  p.SetChildInt("b", 2);
  // Setting a name already present replaces its value and moves it to the end, so a, b becomes b,
  // a.
  p.SetChildInt("a", 3);
  EXPECT_EQ(ChildNames(p), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(p.GetChildInt("a", 0), 3);

  // A null child takes a slot in the count (a, b, n) while HasChild says no and its type reads
  // kACSEmpty.
  p.SetChildNull("n");
  EXPECT_FALSE(p.HasChild("n"));
  EXPECT_EQ(p.GetChildCount(), 3);
  EXPECT_EQ(p.GetChildType("n"), kACSEmpty);

  // The empty string stores 0 bytes while "abc" stores 4 with its NUL.
  p.SetChildString("e", "");
  EXPECT_EQ(p.GetChildType("e"), kACSText);
  EXPECT_EQ(p->FindChild("e")->GetDataSize(), 0u);
  p.SetChildString("s", "abc");
  EXPECT_EQ(p->FindChild("s")->GetDataSize(), 4u);

  const float one = 1.0f;
  p.SetChildFloatArray("f", &one, 1);
  EXPECT_TRUE(p.HasChild("f"));
  // A float array of length zero removes the child instead of storing nothing; the count of 5 is
  // a, b, n, e, s.
  p.SetChildFloatArray("f", &one, 0);
  EXPECT_FALSE(p.HasChild("f"));
  EXPECT_EQ(p.GetChildCount(), 5);

  p.RemoveChild("b");
  // Removing a name that is not there does nothing.
  p.RemoveChild("nothing");
  EXPECT_EQ(ChildNames(p), (std::vector<std::string>{"a", "n", "e", "s"}));
  ACSChunkPtr s = p->FindChild("s");
  // RemoveChildChunk finds the child by the chunk itself rather than by name.
  p.RemoveChildChunk(s);
  EXPECT_EQ(ChildNames(p), (std::vector<std::string>{"a", "n", "e"}));

  // A KUID value is the packed word, then the content id.
  p.SetChildKUID("k", KUID(5, 6, 2));
  const uint8_t* bytes = p->FindChild("k")->GetData();
  uint32_t packed, content;
  // Pack splits the KUID into two 32-bit words; the stored bytes are compared with them in native
  // order, packed word first.
  KUID(5, 6, 2).Pack(packed, content);
  EXPECT_EQ(std::memcmp(bytes, &packed, 4), 0);
  EXPECT_EQ(std::memcmp(bytes + 4, &content, 4), 0);
}

TEST(ChunkPtr, SetChildContainers) {
  ACSChunkPtr p;
  // Setting a null pointer as a child puts an empty container in its place.
  p.SetChild("made", ACSChunkPtr());
  ACSChunkPtr made = p.GetChildContainer("made");
  ASSERT_TRUE(made.Get());
  EXPECT_EQ(made->GetType(), kACSContainer);
  made.SetChildInt("inner", 5);
  EXPECT_EQ(p.GetChildContainer("made").GetChildInt("inner", 0), 5);
  // The container at index 0 is the one already fetched; index 1 holds an int and index 2 is past
  // the end, and both give null.
  EXPECT_EQ(p.GetChildContainerAt(0).Get(), made.Get());
  p.SetChildInt("v", 1);
  EXPECT_FALSE(p.GetChildContainerAt(1).Get());
  EXPECT_FALSE(p.GetChildContainerAt(2).Get());
  EXPECT_FALSE(p.GetChildContainer("v").Get());

  // The shared null chunk set as a child becomes a container, while an empty-valued node stays
  // kACSEmpty; the four children are made, v, nullchunk and emptyvalue.
  p.SetChild("nullchunk", ACSChunk::GetNull());
  EXPECT_EQ(p.GetChildType("nullchunk"), kACSContainer);
  p.SetChild("emptyvalue", ACSChunkPtr(new TDBDataTag(kACSEmpty, ACSRawDataPtr())));
  EXPECT_EQ(p.GetChildType("emptyvalue"), kACSEmpty);
  EXPECT_EQ(p.GetChildCount(), 4);

  // Children set on a value node are dropped; the pointer stays a value.
  ACSChunkPtr value = p->FindChild("v");
  value.SetChildInt("x", 1);
  EXPECT_EQ(value->GetType(), kACSInt);
  EXPECT_EQ(value.GetChildCount(), 0);
}

TEST(ChunkPtr, DeepCopyMakesAnIndependentContainer) {
  ACSChunkPtr source;
  source.SetChildInt("x", 1);
  ACSChunkPtr inner;
  inner.SetChildString("s", "t");
  source.SetChild("y", inner);

  ACSChunkPtr copy;
  copy.SetChildInt("old", 1);
  ACSChunkPtr before = copy;
  // DeepCopy points copy at a new root instead of clearing its old one, so `before` still holds
  // its single child.
  copy.DeepCopy(source);
  EXPECT_NE(copy.Get(), before.Get());
  EXPECT_EQ(before.GetChildCount(), 1);  // the old tree is left alone
  EXPECT_EQ(ChildNames(copy), (std::vector<std::string>{"x", "y"}));
  EXPECT_STREQ(copy.GetChildContainer("y").GetChildString("s").c_str(), "t");
  // An edit inside the copy does not reach `inner`, so nested containers are duplicated too, not
  // shared.
  copy.GetChildContainer("y").SetChildInt("added", 2);
  EXPECT_FALSE(inner.HasChild("added"));

  ACSChunkPtr fromNull;
  // Copying from a null tree gives an empty container rather than null.
  fromNull.DeepCopy(ACSChunkPtr());
  EXPECT_FALSE(fromNull.IsNull());
  EXPECT_EQ(fromNull.GetChildCount(), 0);
}

TEST(ChunkPtr, KUIDListContainers) {
  const KUID k1(1, 10, 0), k2(2, 20, 3);
  KUIDList list;
  list.Append(k1);
  list.Append(KUID::Null());
  list.Append(k2);
  // Null KUIDs are skipped and the rest numbered from "0", so three entries with one null give
  // children "0" and "1".
  ACSChunkPtr container = MakeKUIDListContainer(list);
  EXPECT_EQ(ChildNames(container), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(container.GetChildKUID("0", KUID::Null()), k1);
  EXPECT_EQ(container.GetChildKUID("1", KUID::Null()), k2);

  KUIDList onlyNull;
  onlyNull.Append(KUID::Null());
  // A list of only null KUIDs, or no KUIDs, gives a null pointer rather than an empty container.
  EXPECT_EQ(MakeKUIDListContainer(onlyNull).Get(), nullptr);
  EXPECT_EQ(MakeKUIDListContainer(KUIDList()).Get(), nullptr);

  KUIDList back;
  back.Append(k2);  // already present: not added twice
  container.SetChildString("2", "<kuid:3:30>");
  container.SetChildString("3", "junk");
  // Collecting appends after what the list holds, skips KUIDs already in it, parses tagged text
  // and ignores text that does not parse, giving k2, k1, then 3:30.
  CollectChildKUIDs(container, back);
  std::vector<KUID> got;
  for (auto it = back.Begin(); !it.IsEnd(); it.Next()) got.push_back(*it);
  EXPECT_EQ(got, (std::vector<KUID>{k2, k1, KUID(3, 30, 0)}));
}

TEST(ChunkPtr, CollectTreeKUIDsWalksContainers) {
  ACSChunkPtr tree;
  tree.SetChildKUID("a", KUID(1, 1, 0));
  tree.SetChildString("t", "<kuid:2:2>");
  tree.SetChildString("loose", "2:3");  // strict parsing wants the tagged form
  tree.SetChildInt("i", 5);
  tree.SetChildKUID("nullk", KUID::Null());
  ACSChunkPtr inner;
  inner.SetChildKUID("b", KUID(3, 3, 1));
  inner.SetChildKUID("dup", KUID(1, 1, 0));
  ACSChunkPtr deeper;
  deeper.SetChildString("c", "<kuid2:4:4:2>");
  inner.SetChild("deeper", deeper);
  tree.SetChild("inner", inner);

  KUIDList list;
  // The walk goes in child order and descends into each container where it stands, skipping the
  // untagged "2:3", the int, the null KUID and the repeated 1:1, so 4:4:2 from the deepest table
  // comes last.
  CollectTreeKUIDs(tree, list);
  std::vector<KUID> got;
  for (auto it = list.Begin(); !it.IsEnd(); it.Next()) got.push_back(*it);
  EXPECT_EQ(got, (std::vector<KUID>{KUID(1, 1, 0), KUID(2, 2, 0), KUID(3, 3, 1), KUID(4, 4, 2)}));
}

TEST(ChunkPtr, ManyChildrenBySetters) {
  constexpr int kChildren = 100000;
  ACSChunkPtr p;
  char name[16];
  for (int i = 0; i < kChildren; ++i) {
    std::snprintf(name, sizeof name, "n%d", i);
    p.SetChildInt(name, i);
  }
  ASSERT_EQ(p.GetChildCount(), kChildren);
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_EQ(p.GetChildInt(p.GetChildName(i), -1), i);
  }
  // Re-setting one of 100000 names moves it to the end and shifts each later name down one place,
  // so index 5 now holds n6.
  p.SetChildInt("n5", -5);  // moves to the end
  EXPECT_STREQ(p.GetChildName(kChildren - 1).c_str(), "n5");
  EXPECT_STREQ(p.GetChildName(5).c_str(), "n6");
  EXPECT_EQ(p.GetChildInt("n5", 0), -5);
  EXPECT_EQ(p.GetChildInt("n6", 0), 6);
}

// ---- files ----

namespace {

using platform::test::TempFolder;

// Types and bytes equal all the way down.
void ExpectSameTree(const ACSChunkPtr& a, const ACSChunkPtr& b) {
  // ASSERT returns from this call only, so a mismatch stops comparing at this node while the
  // caller goes on with its other children.
  ASSERT_EQ(a->GetType(), b->GetType());
  ASSERT_EQ(a->GetDataSize(), b->GetDataSize());
  if (a->GetDataSize()) {
    EXPECT_EQ(std::memcmp(a->GetData(), b->GetData(), a->GetDataSize()), 0);
  }
  ASSERT_EQ(ChildNames(a), ChildNames(b));
  for (int i = 0; i < a.GetChildCount(); ++i) {
    SCOPED_TRACE(a.GetChildName(i).c_str());
    ExpectSameTree(a->FindChild(a.GetChildName(i)), b->FindChild(b.GetChildName(i)));
  }
}

// One child of each kind the file forms carry: UTF-8 text with double quotes, a negative int,
// floats that need exponent form, a float array, KUIDs with and without a third part, nested
// tables and an empty container.
ACSChunkPtr SampleTree() {
  ACSChunkPtr root;
  root.SetChildString("username", "Caf\xC3\xA9 \"quoted\"");
  root.SetChildInt("count", -17);
  root.SetChildFloat("scale", 1.5f);
  root.SetChildFloat("tiny", 1e-5f);
  root.SetChildFloat("huge", 1e20f);
  const float list[] = {1.5f, -2.25f, 3.0f};
  root.SetChildFloatArray("offsets", list, 3);
  root.SetChildKUID("kuid", KUID(12, 34, 0));
  root.SetChildKUID("kuid2", KUID(12, 34, 5));
  ACSChunkPtr table;
  table.SetChildKUID("0", KUID(1, 2, 0));
  table.SetChildKUID("1", KUID(3, 4, 1));
  root.SetChild("kuid-table", table);
  ACSChunkPtr mesh;
  mesh.SetChildString("mesh", "body/loco.im");
  ACSChunkPtr deeper;
  deeper.SetChildInt("level", 3);
  mesh.SetChild("deeper", deeper);
  root.SetChild("mesh-table", mesh);
  root.SetChild("empty", ACSChunkPtr());
  return root;
}

} // namespace

TEST(ChunkPtrFile, BinaryRoundTripKeepsTypesAndBytes) {
  TempFolder folder;
  ACSChunkPtr tree = SampleTree();
  // The null child is added only here, for the binary forms; the text round trip below uses the
  // tree without it.
  tree.SetChildNull("nothing");
  // The form is chosen by extension, without regard to case, as UPPER.CHUMP shows.
  for (const char* name : {"config.chump", "package.cdp", "package.cdp2", "UPPER.CHUMP"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(tree.Save(nullptr, (folder / name).c_str()));
    ACSChunkPtr back;
    ASSERT_TRUE(back.Load(nullptr, (folder / name).c_str()));
    ASSERT_FALSE(back.IsNull());
    ExpectSameTree(tree, back);
  }

  // A loaded tree is edited through the same setters, and a deep copy of it
  // outlives the file's nodes.
  ACSChunkPtr back;
  ASSERT_TRUE(back.Load(nullptr, (folder / "config.chump").c_str()));
  // Setting an existing name moves it to the end without adding a child, so the count still
  // matches the saved tree.
  back.SetChildInt("count", 99);
  back.GetChildContainer("mesh-table").SetChildString("mesh", "other.im");
  EXPECT_EQ(back.GetChildInt("count", 0), 99);
  EXPECT_STREQ(back.GetChildName(back.GetChildCount() - 1).c_str(), "count");
  EXPECT_EQ(back.GetChildCount(), tree.GetChildCount());
  ACSChunkPtr copy;
  copy.DeepCopy(back);
  // Releasing the loaded tree leaves the deep copy whole.
  back.Release();
  EXPECT_EQ(copy.GetChildInt("count", 0), 99);
  EXPECT_STREQ(copy.GetChildString("username").c_str(), "Caf\xC3\xA9 \"quoted\"");
  EXPECT_EQ(copy.GetChildKUID("kuid2", KUID::Null()), KUID(12, 34, 5));
  EXPECT_EQ(copy.GetChildContainer("kuid-table").GetChildKUID("0", KUID::Null()), KUID(1, 2, 0));
}

TEST(ChunkPtrFile, BinaryBytesAreExact) {
  TempFolder folder;
  ACSChunkPtr tree;
  tree.SetChildInt("a", 5);
  ASSERT_TRUE(tree.Save("", (folder / "one.chump").c_str()));
  const std::string expected("ACS$\x01\0\0\0\0\0\0\0\x0C\0\0\0"  // header, body length 12
                             "\x08\0\0\0\x02" "a\0" "\x01"         // record size 8, name, int
                             "\x05\0\0",                             // 5 (and the literal's NUL)
                             28);
  EXPECT_EQ(folder.ReadFile("one.chump"), expected);

  // A null tree gives a header with an empty body, or an empty text file.
  ASSERT_TRUE(ACSChunkPtr().Save(nullptr, (folder / "null.cdp").c_str()));
  EXPECT_EQ(folder.ReadFile("null.cdp"), std::string("ACS$\x01\0\0\0\0\0\0\0\0\0\0\0", 16));
  ASSERT_TRUE(ACSChunkPtr().Save(nullptr, (folder / "null.txt").c_str()));
  EXPECT_EQ(folder.ReadFile("null.txt"), "");
}

TEST(ChunkPtrFile, TextRoundTrip) {
  TempFolder folder;
  ACSChunkPtr tree = SampleTree();
  for (const char* name : {"config.txt", "CONFIG.TXT"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(tree.Save(nullptr, (folder / name).c_str()));
    ACSChunkPtr back;
    ASSERT_TRUE(back.Load(nullptr, (folder / name).c_str()));
    // The text form keeps what its look tells: names, numbers, texts, KUIDs.
    EXPECT_EQ(ChildNames(back), ChildNames(tree));
    // The text form cannot hold a double quote inside a value, so each comes back as a single
    // quote.
    EXPECT_STREQ(back.GetChildString("username").c_str(), "Caf\xC3\xA9 'quoted'");
    EXPECT_EQ(back.GetChildInt("count", 0), -17);
    EXPECT_EQ(back.GetChildType("scale"), kACSFloat);
    EXPECT_EQ(back.GetChildFloat("scale", 0.0f), 1.5f);
    // Exponent forms are written so that they read back as the same float.
    EXPECT_EQ(back.GetChildType("tiny"), kACSFloat);
    EXPECT_EQ(back.GetChildFloat("tiny", 0.0f), 1e-5f);
    EXPECT_EQ(back.GetChildType("huge"), kACSFloat);
    EXPECT_EQ(back.GetChildFloat("huge", 0.0f), 1e20f);
    std::vector<float> values;
    ASSERT_TRUE(back.GetChildFloatArray("offsets", values));
    EXPECT_EQ(values, (std::vector<float>{1.5f, -2.25f, 3.0f}));
    EXPECT_EQ(back.GetChildType("kuid"), kACSKUID);
    EXPECT_EQ(back.GetChildKUID("kuid", KUID::Null()), KUID(12, 34, 0));
    EXPECT_EQ(back.GetChildKUID("kuid2", KUID::Null()), KUID(12, 34, 5));
    EXPECT_EQ(back.GetChildContainer("kuid-table").GetChildKUID("1", KUID::Null()), KUID(3, 4, 1));
    EXPECT_EQ(back.GetChildContainer("mesh-table").GetChildContainer("deeper").GetChildInt("level", 0), 3);
    // An empty container survives the text form as a container with no children.
    EXPECT_EQ(back.GetChildType("empty"), kACSContainer);
    EXPECT_EQ(back.GetChildContainer("empty").GetChildCount(), 0);
  }
}

// The tree a save hands back as read is the one Load reads from the file:
// the text form changes what it cannot hold (a double quote reads back as a
// single one), and the caller must see that change, not its own tree.
TEST(ChunkPtrFile, SaveAsReadIsWhatLoadReads) {
  TempFolder folder;
  const ACSChunkPtr tree = SampleTree();
  for (const char* name : {"config.txt", "config.chump"}) {
    for (const bool fresh : {false, true}) {
      SCOPED_TRACE(std::string(name) + (fresh ? " fresh" : ""));
      const std::string path = folder / name;
      // The file is removed before each run so that the fresh and the other call both start with
      // no file at the path.
      std::filesystem::remove(path);
      ACSChunkPtr asRead;
      ASSERT_TRUE(tree.SaveAsRead(path.c_str(), asRead, fresh));
      const std::string written = folder.ReadFile(name);
      // A plain Save over the same path must write identical bytes, so SaveAsRead writes what Save
      // writes.
      ASSERT_TRUE(tree.Save(nullptr, path.c_str()));
      EXPECT_EQ(folder.ReadFile(name), written);
      ACSChunkPtr loaded;
      ASSERT_TRUE(loaded.Load(nullptr, path.c_str()));
      ASSERT_FALSE(asRead.IsNull());
      ExpectSameTree(asRead, loaded);
    }
  }
  ACSChunkPtr asRead;
  // The comma operator runs SaveAsRead first, then reads username from the tree it handed back.
  EXPECT_STREQ((tree.SaveAsRead((folder / "config.txt").c_str(), asRead), asRead.GetChildString("username").c_str()),
               "Caf\xC3\xA9 'quoted'");

  // A fresh write over a file that is there after all replaces it whole;
  // one that cannot be made fails and hands back nothing.
  folder.WriteFile("taken.txt", "old text that is longer than the new");
  ACSChunkPtr small;
  small.SetChildInt("a", 1);
  // Loading after a fresh write over a longer file matches the handed-back tree, so none of the
  // old tail is left.
  ASSERT_TRUE(small.SaveAsRead((folder / "taken.txt").c_str(), asRead, true));
  ACSChunkPtr loaded;
  ASSERT_TRUE(loaded.Load(nullptr, (folder / "taken.txt").c_str()));
  ExpectSameTree(asRead, loaded);
  EXPECT_FALSE(small.SaveAsRead((folder / "no/such/folder/tree.txt").c_str(), asRead, true));
  // A failed fresh write leaves asRead null.
  EXPECT_TRUE(asRead.IsNull());
  EXPECT_FALSE(small.SaveAsRead((folder / "tree.xml").c_str(), asRead));
}

TEST(ChunkPtrFile, LoadOutcomes) {
  TempFolder folder;
  folder.WriteFile("bad.cdp", std::string("XCS$\x01\0\0\0\0\0\0\0\x04\0\0\0abcd", 20));
  folder.WriteFile("short.chump", std::string("ACS$\x01\0\0\0\0\0\0\0\x40\0\0\0abcd", 20));
  folder.WriteFile("blank.txt", "\r\n   \r\n");
  folder.WriteFile("plain.TXT", "name     \"x\"\r\n");
  folder.WriteFile("data.xml", "<a/>");

  ACSChunkPtr kept;
  kept.SetChildInt("kept", 1);
  struct Case {
    const char* name;
    bool result;
    bool null;  // after a true result
  };
  const std::vector<Case> cases = {
      {"bad.cdp", true, true},      // wrong magic: read, but nothing in it
      {"short.chump", true, true},  // body length past the end
      {"blank.txt", true, true},    // no entry
      {"plain.TXT", true, false},
      {"data.xml", false, false},   // unknown extension
      {"missing.txt", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // p starts by sharing kept's chunk, so an unchanged Get() shows that a failed load leaves the
    // pointer as it was.
    ACSChunkPtr p = kept;
    EXPECT_EQ(p.Load(nullptr, (folder / c.name).c_str()), c.result);
    if (!c.result) {
      EXPECT_EQ(p.Get(), kept.Get());  // unchanged
    } else if (c.null) {
      EXPECT_TRUE(p.IsNull());
    } else {
      // The upper-case .TXT extension is still read as text, and the quoted value comes back
      // without its quotes.
      EXPECT_STREQ(p.GetChildString("name").c_str(), "x");
    }
  }
}

TEST(ChunkPtrFile, SaveReportsFailures) {
  TempFolder folder;
  ACSChunkPtr tree = SampleTree();
  EXPECT_FALSE(tree.Save(nullptr, (folder / "tree.xml").c_str()));
  // A rejected extension makes no file at all.
  EXPECT_FALSE(folder.Has("tree.xml"));
  EXPECT_FALSE(tree.Save(nullptr, (folder / "no/such/folder/tree.txt").c_str()));

  // A device that takes no bytes: small files fail when the buffer goes out,
  // large ones while writing.
  ACSChunkPtr large;
  std::string text(1000, 'x');
  // About 100,000 bytes of text, against SampleTree's few hundred, so the two trees fail at
  // different points of the write.
  for (int i = 0; i < 100; ++i) large.SetChildString(std::to_string(i).c_str(), text.c_str());
  std::error_code ec;
  for (const char* name : {"full.txt", "full.chump"}) {
    // /dev/full lets a file be opened but fails every write for lack of space; where the link
    // cannot be made the test is skipped.
    std::filesystem::create_symlink("/dev/full", folder / name, ec);
    if (ec) GTEST_SKIP() << "no /dev/full link: " << ec.message();
    SCOPED_TRACE(name);
    EXPECT_FALSE(tree.Save(nullptr, (folder / name).c_str()));
    EXPECT_FALSE(large.Save(nullptr, (folder / name).c_str()));
  }
}

TEST(ChunkPtr, DumpToConsolePrintsTheTextForm) {
  ACSChunkPtr tree;
  tree.SetChildInt("a", 5);
  testing::internal::CaptureStdout();
  tree.DumpToConsole();
  const std::string out = testing::internal::GetCapturedStdout();
  // The text form starts with the UTF-8 byte order mark and a CRLF, pads the name to 40 characters
  // ("a" plus 39 spaces) before the value, ends the entry with CRLF, and the dump adds one more
  // newline.
  EXPECT_EQ(out, "\xEF\xBB\xBF\r\na" + std::string(39, ' ') + "5\r\n\n");
}
