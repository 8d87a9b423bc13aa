/*
 * Tests the PatchFiles helpers that copy files between archives mounted under substitute names,
 * store patched content, digest and copy in pieces, write plain files, and check archive paths.
 * Vak::File::Subst mounts a path under a name, writable when its last argument is true, and a null
 * path releases it; archives are released before their bytes are read back. The central test
 * writes the same set of samples from several kinds of source archive through every copying route.
 * Those routes are re-coding, copying, carrying the stored form, batched checks with settle
 * callbacks, windowed reads, and patched stores with or without a checked base, ahead on another
 * thread or with side jobs. Every resulting archive must be byte-identical to the one coded from
 * scratch.
 */
#include "tools/PatchFiles.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Vak/Bexlorn/ByteOrder.h"
#include "Vak/Bexlorn/CompressedFileFormat.h"
#include "Vak/Bexlorn/FileSubArchive.h"
#include "Vak/Bexlorn/FileSubst.h"
#include "tests/Vak/Bexlorn/ArchiveBuilder.h"
#include "tests/support/SampleBytes.h"
#include "tests/tools/PatchTestSupport.h"
#include "tests/tools/ToolTestSupport.h"
#include "tools/MD5.h"

namespace {

using patchtest::MakeArchive;
using patchtest::ReadFrom;
using tooltest::TempFolder;
using tooltest::WorkingFolder;
using tooltest::WriteBytes;

// Letters 'a' to 'w' repeating every 23 bytes. For example, Content(25) is "abc…w" followed by
// "ab". The content is deterministic, so a read-back can be compared against a fresh call.
std::string Content(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 23);
  return out;
}

// Sizes 0, 1, 1024 and 1025. MakeArchive leaves the first three plain and compresses the last, as
// each header's Compressed() flag confirms.
TEST(PatchFilesTest, ArchiveCopiesKeepEveryFileEmptyOnesIncluded) {
  TempFolder folder;
  WorkingFolder inside(folder.Path());
  const struct {
    const char* name;
    std::size_t size;
    bool compressed;
  } cases[] = {{"empty.dat", 0, false}, {"one.txt", 1, false}, {"dir/k1.bin", 1024, false}, {"dir/k1+1.bin", 1025, true}};
  patchtest::Files files;
  for (const auto& c : cases) files.push_back({c.name, Content(c.size)});
  MakeArchive(folder / "src.va", files);

  const Vak::PString source("pf-src"), destination("pf-dst");
  ASSERT_TRUE(Vak::File::Subst(source, (folder / "src.va").c_str(), false));
  // The source is mounted read-only and the destination writable.
  ASSERT_TRUE(Vak::File::Subst(destination, (folder / "dst.va").c_str(), true));
  for (const auto& c : cases) EXPECT_TRUE(CopyArchiveFile(source, c.name, destination, c.name)) << c.name;
  // A name absent from the source makes the copy fail, and, as checked below, it adds no header to
  // the destination.
  EXPECT_FALSE(CopyArchiveFile(source, "missing.txt", destination, "missing.txt"));
  Vak::File::Subst(source, nullptr, false);
  Vak::File::Subst(destination, nullptr, false);

  // Both substitutes are released before dst.va is opened directly to read its headers. It is then
  // mounted again, read-only, to read the contents back.
  Vak::FileSubArchive archive((folder / "dst.va").c_str(), false);
  for (const auto& c : cases) {
    Vak::Archive::FileHeader header;
    ASSERT_TRUE(archive.GetHeader(c.name, header)) << c.name;
    EXPECT_EQ(c.size, header.uncompressedSize) << c.name;
    EXPECT_EQ(c.compressed, header.Compressed()) << c.name;
  }
  Vak::Archive::FileHeader header;
  EXPECT_FALSE(archive.GetHeader("missing.txt", header));

  ASSERT_TRUE(Vak::File::Subst(destination, (folder / "dst.va").c_str(), false));
  for (const auto& c : cases) {
    std::string read;
    EXPECT_TRUE(ReadFrom(destination, c.name, read)) << c.name;
    EXPECT_EQ(Content(c.size), read) << c.name;
  }
  Vak::File::Subst(destination, nullptr, false);
}

// An archive's bytes, read whole.
std::string ArchiveBytes(const std::string& path) { return tooltest::ReadBytes(path); }

std::string AsText(const sample::Bytes& b) { return std::string(b.begin(), b.end()); }

// Compressed payloads whose blocks are all stored, as a writer that never
// codes would leave them.
std::string StoredBlocks(const std::string& content) {
  // A compressed payload made only of stored blocks. Each piece of up to kChunkBytes gets a 16-bit
  // length with bit 0x8000 set, so a 100-byte piece is preceded by 0x8064.
  std::string out = "CFIL" + Vak::test::ArchiveBuilder::U32(257) +
                    Vak::test::ArchiveBuilder::U32(static_cast<uint32_t>(content.size()));
  for (std::size_t at = 0; at < content.size(); at += Vak::Archive::kChunkBytes) {
    const std::string piece = content.substr(at, Vak::Archive::kChunkBytes);
    Vak::AppendLE16(out, static_cast<uint16_t>(0x8000 | piece.size()));
    out += piece;
  }
  return out;
}

TEST(PatchFilesTest, CopiesCarryStoredBytesOnlyWhereCodingAgainGivesThemToTheByte) {
  TempFolder folder;
  WorkingFolder inside(folder.Path());
  struct Sample {
    const char* name;
    std::string content;
    bool packs;  // coding shortens at least one of its pieces
  };
  const std::vector<Sample> samples = {
      {"text.txt", AsText(sample::Text(50000)), true},
      {"maps/random.bin", AsText(sample::Random(40000, 1)), false},
      {"maps/mixed.bin", AsText(sample::Concat({sample::Random(20000, 2), sample::Text(20000)})), true},
      {"one block.txt", AsText(sample::Text(16384)), true},
      {"one block and a byte.txt", AsText(sample::Text(16385)), true},
      {"art/just compressed.bin", AsText(sample::Random(1025, 3)), false},
      {"art/plain.txt", AsText(sample::Text(1024)), true},
      // A pair three times: the cheap test cannot tell, coding says stored.
      {"art/pairs.bin", AsText(sample::Concat({sample::Random(700, 4), {7, 9, 7, 9, 7, 9}, sample::Random(9000, 5)})),
       false},
      {"empty.dat", "", false},
      // Checked a window of pieces at a time, half of each on a second
      // thread: the piece that packs lies in a later window's second half.
      {"maps/long.bin",
       AsText(sample::Concat({sample::Random(75 * 16384, 6), sample::Text(16384), sample::Random(20000, 7)})), true},
  };
  patchtest::Files files;
  for (const Sample& f : samples) files.push_back({f.name, f.content});

  // Other writers' archives: a version-257 one (short heads), one whose
  // compressed files are stored block by block, one of plain files only,
  // and one with file times set.
  struct Source {
    const char* name;
    std::function<void(const std::string&)> write;
    std::function<bool(const Sample&)> carried;
  };
  // Returns a writer for one source archive. It captures samples by reference and the version and
  // add function by value, adds every sample, then writes the index.
  const auto build = [&](uint32_t version, const std::function<Vak::Archive::IndexRecord(
                                               Vak::test::ArchiveBuilder&, const Sample&)>& add) {
    return [&samples, version, add](const std::string& path) {
      Vak::test::ArchiveBuilder b(version);
      for (const Sample& f : samples) add(b, f);
      b.AddIndex();
      b.WriteTo(path);
    };
  };
  // More than 1024 bytes, the size above which the compressed writers store a file compressed.
  const auto big = [](const Sample& f) { return f.content.size() > 1024; };
  // Each source's carried predicate names the files expected to keep their stored form rather than
  // be coded again. For this program's archive and the one with file times, that is every
  // compressed file; for stored blocks, only compressed files that do not pack; for version 257
  // and plain, none.
  const std::vector<Source> sources = {
      {"this program's", [&](const std::string& path) { MakeArchive(path, files); }, big},
      {"version 257", build(Vak::Archive::kVersion257, [&](Vak::test::ArchiveBuilder& b, const Sample& f) {
         return b.AddFile(f.name, f.content, big(f));
       }),
       [](const Sample&) { return false; }},
      {"stored blocks", build(Vak::Archive::kVersion258, [&](Vak::test::ArchiveBuilder& b, const Sample& f) {
         // Small files go in plain. Big ones are flagged compressed, with a payload of stored
         // blocks and the checksum of their uncompressed bytes.
         Vak::Archive::FileHeader h;
         h.uncompressedSize = static_cast<uint32_t>(f.content.size());
         h.checksum = Vak::Archive::Crc::Of(f.content.data(), f.content.size());
         if (!big(f)) return b.AddFile(f.name, f.content);
         h.flags = Vak::Archive::kFlagCompressed;
         return b.AddPayload(f.name, StoredBlocks(f.content), h);
       }),
       [&](const Sample& f) { return big(f) && !f.packs; }},
      {"plain", build(Vak::Archive::kVersion258, [&](Vak::test::ArchiveBuilder& b, const Sample& f) {
         return b.AddFile(f.name, f.content);
       }),
       [](const Sample&) { return false; }},
      {"file times", build(Vak::Archive::kVersion258, [&](Vak::test::ArchiveBuilder& b, const Sample& f) {
         return b.AddFile(f.name, f.content, big(f), 0x5EED);
       }),
       big},
  };

  // The round number keeps each source's file paths and substitute names distinct.
  int round = 0;
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    const std::string tag = std::to_string(round++);
    const std::string src = folder / ("src" + tag + ".va"), coded = folder / ("coded" + tag + ".va"),
                      copied = folder / ("copied" + tag + ".va"), carried = folder / ("carried" + tag + ".va"),
                      batched = folder / ("batched" + tag + ".va");
    source.write(src);
    const Vak::PString in(("cs-in" + tag).c_str()), a(("cs-a" + tag).c_str()), b(("cs-b" + tag).c_str()),
        c(("cs-c" + tag).c_str()), d(("cs-d" + tag).c_str());
    ASSERT_TRUE(Vak::File::Subst(in, src.c_str(), false));
    ASSERT_TRUE(Vak::File::Subst(a, coded.c_str(), true));
    ASSERT_TRUE(Vak::File::Subst(b, copied.c_str(), true));
    ASSERT_TRUE(Vak::File::Subst(c, carried.c_str(), true));
    ASSERT_TRUE(Vak::File::Subst(d, batched.c_str(), true));
    // All files read into one room and checked together, their pieces over
    // all threads, the content of each kept, then stored in order.
    std::vector<PreparedCopy> prepared(samples.size());
    std::vector<FileBytes> contents(samples.size());
    std::vector<PreparedCopy*> batch;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      prepared[i].copy.piecesLater = true;
      prepared[i].copy.content = &contents[i];
      PrepareCopy(in, samples[i].name, d, samples[i].name, prepared[i]);
      batch.push_back(&prepared[i]);
    }
    FileBytes room;
    CheckPreparedCopies(batch, {}, &room);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const Sample& f = samples[i];
      SCOPED_TRACE(f.name);
      // contents is compared only for copies the batch actually checked.
      if (prepared[i].copy.checked) {
        EXPECT_EQ(f.content, std::string(contents[i].data(), contents[i].data() + contents[i].size()));
      }
      // Read and written again, as every copy was before.
      Vak::File file;
      ASSERT_TRUE(file.Open(in, f.name, Vak::File::kRead).Ok());
      EXPECT_TRUE(WriteFileToArchive(a, f.name, file));
      EXPECT_TRUE(CopyArchiveFile(in, f.name, b, f.name));
      // Carrying the stored form succeeds exactly for the files the source's predicate names, and
      // the batched check agrees.
      EXPECT_EQ(source.carried(f), Vak::FileSubstList::Get().StoreStoredForm(in, f.name, c, f.name));
      EXPECT_EQ(source.carried(f), prepared[i].checked);
      // FinishCopy completes every prepared copy into d, whether or not it was checked.
      EXPECT_TRUE(FinishCopy(in, f.name, d, f.name, prepared[i]));
    }
    // Stored in order as their checks end, while the rest are checked: each
    // found file is settled once, in walk order, its answer known, and the
    // archive is the same. A refusal stops the calls, the checks still end;
    // a throw comes out once they have ended.
    const std::string settledPath = folder / ("settled" + tag + ".va");
    const Vak::PString s(("cs-s" + tag).c_str());
    ASSERT_TRUE(Vak::File::Subst(s, settledPath.c_str(), true));
    enum Settle { kStore, kRefuse, kThrow };
    // In kStore, each callback stores files up to and including i. kRefuse returns false from the
    // first callback, and kThrow throws from it; the test requires the exception to reach the
    // caller.
    for (const Settle mode : {kStore, kRefuse, kThrow}) {
      // refuse is true for both kRefuse and kThrow, so only the kStore pass writes into s; the
      // later passes only check the callbacks.
      const bool refuse = mode != kStore;
      std::vector<PreparedCopy> again(samples.size());
      std::vector<PreparedCopy*> all;
      std::vector<std::size_t> found, calls;
      for (std::size_t i = 0; i < samples.size(); ++i) {
        again[i].copy.piecesLater = true;
        PrepareCopy(in, samples[i].name, s, samples[i].name, again[i]);
        if (again[i].checked) found.push_back(i);
        all.push_back(&again[i]);
      }
      std::size_t stored = 0;
      const auto storeTo = [&](std::size_t end) {
        for (; stored < end; ++stored) {
          if (!refuse) {
            EXPECT_TRUE(FinishCopy(in, samples[stored].name, s, samples[stored].name, again[stored]));
          }
        }
      };
      FileBytes batchRoom;
      const auto check = [&] {
        CheckPreparedCopies(all, {}, &batchRoom, 0, [&](std::size_t i) {
          calls.push_back(i);
          EXPECT_EQ(source.carried(samples[i]), again[i].checked) << samples[i].name;
          storeTo(i + 1);
          if (mode == kThrow) throw std::runtime_error("settled");
          return !refuse;
        });
      };
      // When no file was found checked, no callback runs, so no throw is expected.
      if (mode == kThrow && !found.empty()) {
        EXPECT_THROW(check(), std::runtime_error);
      } else {
        check();
      }
      storeTo(samples.size());
      if (mode != kThrow) {
        for (std::size_t i = 0; i < samples.size(); ++i)
          EXPECT_EQ(source.carried(samples[i]), again[i].checked) << samples[i].name;
      }
      // A refusal or a throw leaves only the first found index in calls: found {0, 2, 5} becomes
      // {0}.
      if (refuse) found.resize(std::min<std::size_t>(found.size(), 1));
      EXPECT_EQ(found, calls);
    }
    // Never read whole: a window at a time, smaller than the long file, from
    // less than one block to several, each window's bytes copied beside the
    // next one's check; checked before anything stays.
    constexpr std::size_t kBlock = Vak::CompressedFile::kBlockWordBytes + Vak::CompressedFile::kBlockBytes;
    std::vector<std::string> windowedPaths;
    for (const std::size_t window : {kBlock - 1, kBlock, 3 * kBlock + 7}) {
      SCOPED_TRACE(window);
      const std::string windowedPath = folder / ("windowed" + tag + "-" + std::to_string(window) + ".va");
      windowedPaths.push_back(windowedPath);
      const Vak::PString w(("cs-w" + tag + "-" + std::to_string(window)).c_str());
      ASSERT_TRUE(Vak::File::Subst(w, windowedPath.c_str(), true));
      for (const Sample& f : samples) {
        SCOPED_TRACE(f.name);
        PreparedCopy windowed;
        windowed.copy.inPieces = window;
        PrepareCopy(in, f.name, w, f.name, windowed);
        // A file counts as stored only when it was checked and StoreChecked accepted it; otherwise
        // FinishCopy writes it.
        const bool stored =
            windowed.checked && Vak::FileSubstList::Get().StoreChecked(in, f.name, w, f.name, windowed.copy);
        EXPECT_EQ(source.carried(f), stored);
        if (!stored) {
          EXPECT_TRUE(FinishCopy(in, f.name, w, f.name, windowed));
        }
      }
      Vak::File::Subst(w, nullptr, false);
    }
    // Every substitute is released before the archives' bytes are compared.
    for (const Vak::PString* name : {&in, &a, &b, &c, &d, &s}) Vak::File::Subst(*name, nullptr, false);
    for (const std::string& windowedPath : windowedPaths) EXPECT_EQ(ArchiveBytes(coded), ArchiveBytes(windowedPath));
    EXPECT_EQ(ArchiveBytes(coded), ArchiveBytes(copied));
    EXPECT_EQ(ArchiveBytes(coded), ArchiveBytes(batched));
    EXPECT_EQ(ArchiveBytes(coded), ArchiveBytes(settledPath));

    // Patched content written from a plain file: each piece the old file
    // holds alike keeps its block, to the bytes coding again gives.
    // The same with the old file checked beforehand and its content given.
    // Jobs beside the coding run once each, and the store waits for them:
    // one they refuse writes nothing. A store coded ahead on another thread
    // writes the same bytes.
    const std::string patchedCoded = folder / ("patched-coded" + tag + ".va"),
                      patchedReused = folder / ("patched-reused" + tag + ".va"),
                      patchedChecked = folder / ("patched-checked" + tag + ".va"),
                      patchedBeside = folder / ("patched-beside" + tag + ".va"),
                      patchedRefused = folder / ("patched-refused" + tag + ".va"),
                      patchedAhead = folder / ("patched-ahead" + tag + ".va");
    const Vak::PString e("beside"), r("refused"), h("ahead");
    ASSERT_TRUE(Vak::File::Subst(in, src.c_str(), false));
    ASSERT_TRUE(Vak::File::Subst(a, patchedCoded.c_str(), true));
    ASSERT_TRUE(Vak::File::Subst(b, patchedReused.c_str(), true));
    ASSERT_TRUE(Vak::File::Subst(c, patchedChecked.c_str(), true));
    ASSERT_TRUE(Vak::File::Subst(e, patchedBeside.c_str(), true));
    ASSERT_TRUE(Vak::File::Subst(r, patchedRefused.c_str(), true));
    ASSERT_TRUE(Vak::File::Subst(h, patchedAhead.c_str(), true));
    // base is checked with its content kept, for use with c; aheadBase is checked without kept
    // content, for the store on h.
    for (const Sample& f : samples) {
      PreparedCopy base;
      FileBytes kept;
      base.copy.piecesLater = true;
      base.copy.content = &kept;
      PrepareCopy(in, f.name, c, f.name, base);
      CheckPreparedCopies({&base});
      PreparedCopy aheadBase;
      aheadBase.copy.piecesLater = true;
      PrepareCopy(in, f.name, h, f.name, aheadBase);
      CheckPreparedCopies({&aheadBase});
      EXPECT_EQ(source.carried(f), base.checked) << f.name;
      FileBytes baseContent;
      Vak::File old;
      ASSERT_TRUE(old.Open(in, f.name, Vak::File::kRead).Ok());
      ASSERT_TRUE(ReadWholeFile(old, baseContent));
      if (base.copy.checked) {
        // The kept bytes must equal the old file read whole.
        EXPECT_TRUE(kept.size() == baseContent.size() &&
                    std::equal(kept.data(), kept.data() + kept.size(), baseContent.data()))
            << f.name;
      }
      std::string edited = f.content;
      // The variants are: the same bytes, one middle byte flipped by XOR 0x5A, 100 random bytes
      // appended, the first two thirds, and 7 text bytes prepended, which shifts every piece.
      if (!edited.empty()) edited[edited.size() / 2] ^= 0x5A;
      const std::string variants[] = {f.content, edited, f.content + AsText(sample::Random(100, 6)),
                                      f.content.substr(0, f.content.size() * 2 / 3),
                                      AsText(sample::Text(7)) + f.content};
      for (const std::string& content : variants) {
        SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(content.size()) + " bytes");
        WriteBytes(folder / "outFile", content);
        const std::string plain = folder / "outFile";
        // An empty PString names a plain file on disk rather than an archive entry.
        EXPECT_TRUE(CopyArchiveFile(Vak::PString(), plain.c_str(), a, f.name));
        EXPECT_TRUE(CopyPatchedFile(plain.c_str(), in, f.name, b, f.name));
        FileBytes bytes;
        ASSERT_TRUE(bytes.Resize(content.size()));
        std::copy(content.begin(), content.end(), bytes.data());
        // Checked content is reused only for a checked base with more than 1024 bytes of new
        // content; otherwise CopyPatchedContent stores into c with the base given.
        if (base.checked && content.size() > 1024)
          EXPECT_TRUE(Vak::FileSubstList::Get().StoreReusingChecked(
              in, f.name, c, f.name, base.copy, baseContent.data(), baseContent.size(), bytes.data(),
              static_cast<uint32_t>(bytes.size())));
        else
          EXPECT_TRUE(CopyPatchedContent(bytes, in, f.name, c, f.name, &base, &baseContent));
        Vak::PreparedStore ahead;
        bool made = false;
        // The ahead store is prepared on a separate thread and joined before use. It is expected
        // to be made only under the same condition as the reuse above.
        std::thread([&] { made = PreparePatchedContent(bytes, in, f.name, h, f.name, aheadBase, baseContent, ahead); })
            .join();
        EXPECT_EQ(aheadBase.checked && content.size() > 1024, made);
        EXPECT_TRUE(CopyPatchedContent(bytes, in, f.name, h, f.name, &aheadBase, &baseContent, {}, nullptr,
                                       made ? &ahead : nullptr));
        for (const bool keep : {true, false}) {
          std::atomic<int> first{0}, second{0};
          bool seen = false;  // what `keep` saw
          const std::vector<std::function<void()>> beside{[&] { ++first; }, [&] { ++second; }};
          // keep chooses e or r and is the final callback's answer. A false answer makes the store
          // return false and, as checked after the loop, leaves nothing in r.
          EXPECT_EQ(keep, CopyPatchedContent(bytes, in, f.name, keep ? e : r, f.name, &base, &baseContent, beside,
                                             [&] {
                                               // Both side jobs must already have run, exactly
                                               // once, when this callback is reached.
                                               seen = first == 1 && second == 1;
                                               return keep;
                                             }));
          EXPECT_TRUE(seen);
          EXPECT_EQ(1, first.load());
          EXPECT_EQ(1, second.load());
        }
      }
    }
    // No sample was ever stored under r.
    for (const Sample& f : samples) {
      Vak::PString refused(r);
      EXPECT_FALSE(Vak::File::Exists(refused, f.name).Ok()) << f.name;
    }
    for (const Vak::PString* name : {&in, &a, &b, &c, &e, &r, &h}) Vak::File::Subst(*name, nullptr, false);
    // Every patched route must give the bytes of coding from scratch.
    EXPECT_EQ(ArchiveBytes(patchedCoded), ArchiveBytes(patchedReused));
    EXPECT_EQ(ArchiveBytes(patchedCoded), ArchiveBytes(patchedAhead));
    EXPECT_EQ(ArchiveBytes(patchedCoded), ArchiveBytes(patchedChecked));
    EXPECT_EQ(ArchiveBytes(patchedCoded), ArchiveBytes(patchedBeside));
  }
}

// A piece at a time, past the piece's size, stored compressed or plain: the
// digest of the bytes read whole.
TEST(PatchFilesTest, DigestsInPiecesAsWhole) {
  TempFolder folder;
  WorkingFolder inside(folder.Path());
  // Sizes: 3 MiB of random bytes, 1 MiB plus 77 bytes of text, a short file and an empty one, so
  // reading covers more than one piece, a remainder, and no bytes at all.
  const patchtest::Files files = {{"big.bin", AsText(sample::Random(3 << 20, 9))},
                                  {"text.txt", AsText(sample::Text((1 << 20) + 77))},
                                  {"small.txt", "small"},
                                  {"empty.dat", ""}};
  MakeArchive(folder / "in.va", files);
  const Vak::PString in("digest-in");
  ASSERT_TRUE(Vak::File::Subst(in, (folder / "in.va").c_str(), false));
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    Vak::File file;
    ASSERT_TRUE(file.Open(in, name.c_str(), Vak::File::kRead).Ok());
    Vak::PString digest;
    ASSERT_TRUE(DigestInPieces(file, digest));
    // The digest taken piece by piece must equal the MD5 of the whole content.
    EXPECT_STREQ(BufferMD5Hex(content.data(), content.size()).c_str(), digest.c_str());
  }
  Vak::File::Subst(in, nullptr, false);
}

// A piece at a time, below, at and past the piece, from an archive or a
// plain file: the bytes the content written whole gives.
TEST(PatchFilesTest, FilesCopiedInPiecesGiveTheBytesOfTheWhole) {
  TempFolder folder;
  WorkingFolder inside(folder.Path());
  // The files fall one byte below, exactly at, and 77 bytes past one piece, plus a short file and
  // an empty one.
  constexpr std::size_t kPiece = 1u << 20;
  const patchtest::Files files = {{"below.txt", AsText(sample::Text(kPiece - 1))},
                                  {"at.bin", AsText(sample::Random(kPiece, 11))},
                                  {"past.bin", AsText(sample::Concat({sample::Random(kPiece, 12), sample::Text(77)}))},
                                  {"small.txt", "small"},
                                  {"empty.dat", ""}};
  MakeArchive(folder / "in.va", files);
  const Vak::PString in("pieces-in"), whole("pieces-whole"), fromArchive("pieces-archive"),
      fromPlain("pieces-plain");
  ASSERT_TRUE(Vak::File::Subst(in, (folder / "in.va").c_str(), false));
  ASSERT_TRUE(Vak::File::Subst(whole, (folder / "whole.va").c_str(), true));
  ASSERT_TRUE(Vak::File::Subst(fromArchive, (folder / "archive.va").c_str(), true));
  ASSERT_TRUE(Vak::File::Subst(fromPlain, (folder / "plain.va").c_str(), true));
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name);
    // Three routes per file: from a buffer held whole, re-read from the source archive, and read
    // from a plain file on disk.
    ASSERT_TRUE(WriteBufferToArchive(whole, name.c_str(), reinterpret_cast<const uint8_t*>(content.data()),
                                     content.size()));
    Vak::File stored;
    ASSERT_TRUE(stored.Open(in, name.c_str(), Vak::File::kRead).Ok());
    EXPECT_TRUE(WriteFileToArchive(fromArchive, name.c_str(), stored));
    const std::string plainPath = folder / "plain";
    ASSERT_TRUE(WritePlainFile(Vak::PString(), plainPath.c_str(), reinterpret_cast<const uint8_t*>(content.data()),
                               content.size()));
    Vak::File plain;
    ASSERT_TRUE(plain.Open(Vak::PString(), plainPath.c_str(), Vak::File::kRead).Ok());
    EXPECT_TRUE(WriteFileToArchive(fromPlain, name.c_str(), plain));
  }
  for (const Vak::PString* name : {&in, &whole, &fromArchive, &fromPlain}) Vak::File::Subst(*name, nullptr, false);
  // Reading in pieces must give the same archive bytes as writing the whole buffer.
  EXPECT_EQ(ArchiveBytes(folder / "whole.va"), ArchiveBytes(folder / "archive.va"));
  EXPECT_EQ(ArchiveBytes(folder / "whole.va"), ArchiveBytes(folder / "plain.va"));
}

TEST(PatchFilesTest, PlainFilesAreWrittenWholeOrReportFailure) {
  TempFolder folder;
  const std::string text = Content(40000);
  const Vak::File::Path path((folder / "work").c_str());
  ASSERT_TRUE(WritePlainFile(Vak::PString(), path, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(text, tooltest::ReadBytes(folder / "work"));
  // Writing again replaces the file: a null buffer of length 0 leaves it empty.
  ASSERT_TRUE(WritePlainFile(Vak::PString(), path, nullptr, 0));
  EXPECT_EQ("", tooltest::ReadBytes(folder / "work"));
  const Vak::File::Path nowhere((folder / "no/such/folder/work").c_str());
  // A path inside a missing folder fails rather than creating folders.
  EXPECT_FALSE(WritePlainFile(Vak::PString(), nowhere, reinterpret_cast<const uint8_t*>("x"), 1));
}

// Backslash counts as a separator, and ".." is refused only as a whole component, so "..name" and
// "a..b/c" pass. Drive prefixes, leading separators, the empty string and nullptr are refused.
TEST(PatchFilesTest, ArchivePathsMustStayInsideTheArchive) {
  const struct {
    const char* path;
    bool safe;
  } cases[] = {
      {"a.txt", true},         {"dir/sub/a.txt", true}, {"dir\\a.txt", true},  {"..name", true},
      {"a..b/c", true},        {"", false},             {"/etc/passwd", false}, {"\\a", false},
      {"C:/a", false},         {"c:a", false},          {"..", false},          {"../a", false},
      {"a/../../b", false},    {"a\\..\\b", false},     {"a/..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.safe, IsSafeArchivePath(c.path)) << c.path;
  EXPECT_FALSE(IsSafeArchivePath(nullptr));
}

} // namespace
