// Broken and hostile archives, byte-patched from a small good one, and the engine's
// limits: every failure is a clear error, never a crash, an overrun or a hang.
#include "ScriptedDesktop.h"
#include "ZipTestSupport.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

namespace {

using namespace ziptest;

// Writes v little-endian, low byte first, as every ZIP header field is stored; put16(s, at,
// 0x1234) leaves 0x34 at `at` and 0x12 at `at + 1`, and the caller keeps both offsets inside `s`.
void put16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v);
  s[at + 1] = static_cast<char>(v >> 8);
}
// Splits v into two 16-bit halves, low half first, so 0x06054B50 becomes the bytes 50 4B 05 06.
void put32(std::string& s, size_t at, uint32_t v) {
  put16(s, at, static_cast<uint16_t>(v));
  put16(s, at + 2, static_cast<uint16_t>(v >> 16));
}
// Rebuilds a little-endian 32-bit value; the top byte is widened to uint32_t before the 24-bit
// shift because a promoted uint8_t is a signed int and 0x80 << 24 would not fit.
uint32_t get32(const std::string& s, size_t at) {
  return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

// The class of a failure, with the rule of the format it names when the
// inflater refused the data ("EAbZipInflateBlock: invalid stored block lengths").
std::string Failure(const Exception& e) {
  // Only inflate errors carry a Reason, so only they get one appended; every other failure is
  // compared by class name alone.
  if (const auto* inflate = dynamic_cast<const EAbZipInflateBlock*>(&e))
    return std::string(e.ClassName()) + ": " + inflate->Reason;
  return e.ClassName();
}

class Hostile : public ScratchDrive {
protected:
  // Builds the archive every Hostile test patches: one stored and one deflated entry with fixed
  // timestamps, so the bytes and offsets are the same on every run.
  void SetUp() override {
    ScratchDrive::SetUp();
    sh("python3 -c \"import zipfile\n"
       "z=zipfile.ZipFile('base.zip','w')\n"
       "z.writestr(zipfile.ZipInfo('one.txt', (2004, 5, 6, 7, 8, 10)), 'first entry ' * 20, zipfile.ZIP_STORED)\n"
       "z.writestr(zipfile.ZipInfo('two.txt', (2004, 5, 6, 7, 8, 10)), 'second entry ' * 50, zipfile.ZIP_DEFLATED)\n"
       "z.close()\"");
    base_ = readFile("base.zip");
    // With no archive comment the end-of-central-directory record is the file's last 22 bytes; the
    // next line checks its signature so a layout that breaks this stops the test at once.
    eocd_ = base_.size() - 22;
    ASSERT_EQ(get32(base_, eocd_), 0x06054B50u);
    // Offset 16 of the end record holds the central directory's start, which the cases patch
    // relative to.
    cd_ = get32(base_, eocd_ + 16);
  }
  // Loads the bytes and reads every entry; returns "" on success or the first
  // failure (see Failure).
  std::string tryAll(const std::string& bytes) {
    writeFile("t.zip", bytes);
    try {
      auto a = load("C:\\t.zip");
      // Extracting every entry, not only loading, lets CRC and inflate faults surface as well as
      // directory faults.
      for (int32_t i = 0; i < a->Count(); ++i) extract(*a, *a->ItemAt(i));
      return "";
    } catch (const Exception& e) {
      return Failure(e);
    }
  }
  // Every header field of base.zip and of `archives` as zip_fields.py reads them
  // with python's zipfile, from the places the records have in base.zip: for
  // each archive, its lines "record.field=value".
  std::map<std::string, std::set<std::string>> zipFields(const std::vector<std::string>& archives) {
    // Each archive name is appended with a leading space to build the script's argument list after
    // base.zip.
    std::string list;
    for (const std::string& a : archives) list += " " + a;
    sh(std::string("python3 '") + TEST_SOURCE_DIR + "/tests/zip/zip_fields.py' base.zip" + list + " > fields.txt");
    std::map<std::string, std::set<std::string>> fields;
    std::istringstream in(readFile("fields.txt"));
    std::set<std::string>* current = nullptr;
    for (std::string line; std::getline(in, line);) {
      // A line "== name" opens the section for that archive; lines before the first header are
      // dropped since current is still null, and sets make the later comparison independent of
      // line order.
      if (line.rfind("== ", 0) == 0) current = &fields[line.substr(3)];
      else if (current != nullptr) current->insert(line);
    }
    return fields;
  }
  std::string base_;
  size_t eocd_ = 0, cd_ = 0;
};

// Baseline: every other case is judged against this unpatched archive loading cleanly.
TEST_F(Hostile, GoodArchiveReadsWhole) { EXPECT_EQ(tryAll(base_), ""); }

TEST_F(Hostile, TruncatedAtEveryLengthFailsCleanly) {
  // Every prefix from 1 byte to one short of the whole must fail with one of the two named
  // classes, never succeed or crash.
  for (size_t n = 1; n < base_.size(); ++n) {
    std::string r = tryAll(base_.substr(0, n));
    EXPECT_TRUE(r == "EAbZipInvalid" || r == "EReadError") << n << ": " << r;
  }
  EXPECT_EQ(tryAll(""), "");  // an empty file has no entries
}

TEST_F(Hostile, PatchedFieldsTable) {
  // A central header's fixed part is 46 bytes and "one.txt" is 7, so with cd_ at 500 the second
  // header starts at 553.
  const size_t cd2 = cd_ + 46 + 7;  // the second central header follows the first's name
  // One patch of base.zip: its label, the bytes it overwrites, the Failure text expected from
  // tryAll ("" for success) and the field lines zipfile should then report differently.
  struct Case {
    const char* what;
    std::function<void(std::string&)> patch;
    const char* result;
    std::set<std::string> changed;  // the fields the patch changes, as zipfile reads them
  } cases[] = {
      {"central signature", [&](std::string& s) { s[cd_ + 1] = 'X'; }, "EAbZipInvalid", {"cd0.signature=50580102"}},
      {"local signature", [&](std::string& s) { s[1] = 'X'; }, "EAbZipInvalid", {"lh0.signature=50580304"}},
      {"directory offset past the end", [&](std::string& s) { put32(s, eocd_ + 16, 0x7FFFFFF0); }, "EAbZipInvalid",
       {"eocd.offset=2147483632"}},
      {"directory offset beyond the end record", [&](std::string& s) { put32(s, eocd_ + 16, uint32_t(eocd_ + 4)); },
       "EAbZipInvalid", {"eocd.offset=" + std::to_string(eocd_ + 4)}},
      {"directory offset inside an entry", [&](std::string& s) { put32(s, eocd_ + 16, 30); }, "EReadError",
       {"eocd.offset=30"}},
      {"compressed size past the end", [&](std::string& s) { put32(s, cd_ + 20, 0xFFFFFFF0); }, "EReadError",
       {"cd0.compressed_size=4294967280"}},
      {"local header offset past the end", [&](std::string& s) { put32(s, cd_ + 42, 0xFFFFFF00); }, "EReadError",
       {"cd0.local_header_offset=4294967040"}},
      {"name length past the end", [&](std::string& s) { put16(s, cd_ + 28, 0xFFFF); }, "EReadError",
       {"cd0.filename_length=65535"}},
      {"stored size larger than declared", [&](std::string& s) { put32(s, cd_ + 24, 10); }, "EAbZipBadCRC",
       {"cd0.uncompressed_size=10"}},
      {"deflated output past declared size", [&](std::string& s) { put32(s, cd2 + 24, 5); },
       "EAbZipInflateBlock: more output than the entry's uncompressed size",
       {"cd1.uncompressed_size=5"}},
      {"unknown method", [&](std::string& s) { put16(s, cd_ + 10, 7); }, "EAbZipInvalidMethod",
       {"cd0.compress_type=7"}},
      {"encrypted, shorter than its header",
       [&](std::string& s) {
         // Flag bit 0 marks the entry encrypted, and the next line makes its data 11 bytes,
         // shorter than the 12-byte encryption header.
         put16(s, cd_ + 8, 1);
         put32(s, cd_ + 20, 11);
       },
       "EReadError", {"cd0.flag_bits=1", "cd0.compressed_size=11"}},
      {"start disk after the last", [&](std::string& s) { put16(s, eocd_ + 6, 1); }, "EAbZipInvalid",
       {"eocd.disk_start=1"}},
      {"total that lies", [&](std::string& s) { put16(s, eocd_ + 10, 1); }, "", {"eocd.entries_total=1"}},
      {"total of zero",
       [&](std::string& s) {
         // Both entry counts go to zero together so the record is consistent, yet the directory is
         // still there; the expected result is success.
         put16(s, eocd_ + 10, 0);
         put16(s, eocd_ + 8, 0);
       },
       "", {"eocd.entries_total=0", "eocd.entries_this_disk=0"}},
  };
  // Each patched copy is written as caseN.zip so one script run reads them all alongside base.zip.
  std::vector<std::string> archives;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string s = base_;
    cases[i].patch(s);
    archives.push_back("case" + std::to_string(i) + ".zip");
    writeFile(archives.back(), s);
  }
  const auto fields = zipFields(archives);
  const std::set<std::string>& base = fields.at("base.zip");
  // The entries the names speak of: the first stored, the second deflated.
  EXPECT_TRUE(base.count("cd0.compress_type=0") && base.count("cd1.compress_type=8"));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::set<std::string> changed;
    // Lines present in the patched archive but not in base are exactly the fields whose value
    // changed, carrying their new value; std::set keeps both ranges sorted, as set_difference
    // needs.
    std::set_difference(fields.at(archives[i]).begin(), fields.at(archives[i]).end(), base.begin(), base.end(),
                        std::inserter(changed, changed.end()));
    // This checks the byte offsets of each patch independently of the engine under test, so a
    // wrong offset cannot pass unnoticed.
    EXPECT_EQ(changed, c.changed) << c.what << ": the patch must change the field named, and only that";
    EXPECT_EQ(tryAll(readFile(archives[i])), c.result) << c.what;
  }
}

// An end record that is the whole file: one that counts no entries is an empty
// archive; one that counts entries (and directory bytes) has lost its directory.
TEST_F(Hostile, EndRecordWithoutDirectory) {
  struct Case {
    const char* what;
    uint16_t entries;
    uint32_t directorySize;
    const char* result;
    std::vector<int> progress;
  } cases[] = {
      {"counts nothing", 0, 0, "", {100}},
      {"claims five entries", 5, get32(base_, eocd_ + 12), "EAbZipInvalid", {}},
  };
  for (const Case& c : cases) {
    // Only the 22-byte end record is kept, so the file is that record and nothing else.
    std::string eocd = base_.substr(eocd_);
    // The directory offset is set to 0, the start of this file, where no directory exists.
    put32(eocd, 16, 0);
    put16(eocd, 8, c.entries);
    put16(eocd, 10, c.entries);
    // The second case keeps base's real directory size, so the record claims directory bytes the
    // file no longer has.
    put32(eocd, 12, c.directorySize);
    writeFile("e.zip", eocd);
    std::vector<int> progress;
    auto a = std::make_unique<TAbZipArchive>("C:\\e.zip", fmOpenRead);
    a->OnArchiveProgress = [&](void*, uint8_t p, bool&) { progress.push_back(p); };
    std::string result;
    try {
      // A failure is recorded rather than rethrown so Count and the progress trace are still
      // checked afterwards.
      a->Load();
    } catch (const Exception& e) {
      result = Failure(e);
    }
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(a->Count(), 0) << c.what;
    // The empty archive reports a single 100; the broken one reports no progress at all.
    EXPECT_EQ(progress, c.progress) << c.what;
  }
}

TEST_F(Hostile, EndRecordOnALaterDiskMakesASpannedSetWithoutEndlessPrompts) {
  std::string s = base_;
  put16(s, eocd_ + 4, 2);  // this disk 2
  put16(s, eocd_ + 6, 0);  // directory starts on disk 0
  writeFile("t.zip", s);
  int prompts = 0;
  auto a = std::make_unique<TAbZipArchive>("C:\\t.zip", fmOpenRead);
  // The handler counts prompts and leaves abort unset, so only the engine's own logic can stop the
  // requests.
  a->OnRequestNthDisk = [&](void*, uint8_t, bool&) { ++prompts; };
  // Whether Load fails here is not checked; only the spanned flag and the prompt count matter.
  try {
    a->Load();
  } catch (const Exception&) {
  }
  EXPECT_TRUE(a->IsSpannedSet);
  EXPECT_LE(prompts, 2);  // at most one request for each disk before the last
}

// The end record is 22 bytes, so a 2022-byte comment puts its start 2044 bytes before the end of
// the file, and 2023 puts it one byte out of reach.
TEST_F(Hostile, FooterSearchReachesBack2044Bytes) {
  struct Case {
    size_t comment;
    bool loads;
  } cases[] = {{0, true}, {6, true}, {8, true}, {2022, true}, {2023, false}};
  for (const Case& c : cases) {
    std::string s = base_;
    put16(s, eocd_ + 20, static_cast<uint16_t>(c.comment));
    // The appended bytes match the declared comment length, so the record stays consistent apart
    // from its distance from the end.
    s += std::string(c.comment, 'c');
    EXPECT_EQ(tryAll(s), c.loads ? "" : "EAbZipInvalid") << c.comment;
  }
  // Twenty bytes are fewer than one end record.
  EXPECT_EQ(tryAll(std::string(20, 'x')), "EAbZipInvalid");
}

TEST_F(Hostile, LyingTotalLoadsEveryEntryWithWrappedProgress) {
  std::string s = base_;
  // The total claims one entry while two are present; loading must still find both.
  put16(s, eocd_ + 10, 1);
  writeFile("t.zip", s);
  std::vector<int> progress;
  auto a = std::make_unique<TAbZipArchive>("C:\\t.zip", fmOpenRead);
  a->OnArchiveProgress = [&](void*, uint8_t p, bool&) { progress.push_back(p); };
  a->Load();
  EXPECT_EQ(a->Count(), 2);
  // Progress is measured against the false total, so the second entry reports 200 before the
  // closing 100.
  EXPECT_EQ(progress, (std::vector<int>{100, 200, 100}));
}

TEST_F(Hostile, JunkInFrontIsTakenForASpannedSet) {
  // Four bytes in front shift every record by 4; only the directory offset is corrected on the
  // next line, and the local header offsets in the central headers still point 4 bytes early.
  std::string s = "JUNK" + base_;
  put32(s, s.size() - 22 + 16, static_cast<uint32_t>(cd_ + 4));
  writeFile("t.zip", s);
  auto a = load("C:\\t.zip");
  EXPECT_TRUE(a->IsSpannedSet);
  EXPECT_EQ(a->Count(), 2);
}

// ---- the engine on its own ----------------------------------------------------------

class Engine : public ScratchDrive {};

TEST_F(Engine, StoredEntriesInBlocksWithProgressAndAbort) {
  std::string data(32768 * 3, 'z');
  // Filling with i * 7 (wrapping at 256) gives varied bytes, so the CRC check covers more than a
  // repeated value.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  writeFile("in.bin", data);
  struct Case {
    int64_t size;
    int abortAt;
    const char* result;
  } cases[] = {{0, -1, ""}, {4097, -1, ""}, {32768 * 3, -1, ""}, {32768 * 3, 50, "EAbUserAbort"}};
  for (const Case& c : cases) {
    TStream* in = new TFileStream("C:\\in.bin", fmOpenRead);
    TMemoryStream out;
    std::vector<int> progress;
    std::string result;
    {
      TAbUnzipHelper h(in, out, nullptr,
                       {.CompressedSize = c.size,
                        .UncompressedSize = c.size,
                        .Method = 0,
                        .OnProgress = [&](uint8_t p, bool& abort) {
                          progress.push_back(p);
                          // abortAt of -1 never aborts; otherwise abort is raised at the first
                          // report at or above it.
                          abort = p >= c.abortAt && c.abortAt >= 0;
                        }});
      try {
        uint32_t crc = h.Execute();
        // CRC-32 starts from all ones and is inverted at the end, so the expected value is built
        // the same way as Execute's result.
        uint32_t expect = 0xFFFFFFFF;
        UpdateCrc32(expect, data.data(), static_cast<size_t>(c.size));
        EXPECT_EQ(crc, ~expect);
      } catch (const Exception& e) {
        result = e.ClassName();
      }
    }
    delete in;
    EXPECT_EQ(result, c.result) << c.size;
    if (!*c.result) {
      EXPECT_EQ(out.Size(), c.size);
      // A size of zero may report no progress at all, which is accepted as reaching 100.
      EXPECT_EQ(progress.empty() ? 100 : progress.back(), 100);
    } else {
      EXPECT_LT(out.Size(), c.size);
    }
  }
}

TEST_F(Engine, InvalidMethodsAndEndOfArchive) {
  // The input holds 100 bytes, so sizes of 200 run out of data.
  writeFile("in.bin", std::string(100, 'a'));
  struct Case {
    uint8_t method;
    int64_t size;
    const char* result;
  } cases[] = {{7, 10, "EAbZipInvalidMethod"},
               {9, 10, "EAbZipInvalidMethod"},
               {0, 200, "EReadError"},
               {8, 200, "EReadError"},
               // "aa": a final stored block, whose lengths "aa" and "aa" are no complements
               {8, 100, "EAbZipInflateBlock: invalid stored block lengths"}};
  for (const Case& c : cases) {
    TStream* in = new TFileStream("C:\\in.bin", fmOpenRead);
    TMemoryStream out;
    std::string result;
    try {
      // Building the helper inside the try records a failure from construction as well as from
      // Execute.
      TAbUnzipHelper h(in, out, nullptr, {.CompressedSize = c.size, .UncompressedSize = c.size, .Method = c.method});
      h.Execute();
    } catch (const Exception& e) {
      result = Failure(e);
    }
    delete in;
    EXPECT_EQ(result, c.result) << int(c.method);
  }
}

TEST_F(Engine, BufferedStreamDeliversEveryByteInOrder) {
  TFileStream f("C:\\buf.bin", fmCreate);
  std::string a(5000, 'a'), b(3000, 'b');
  {
    // A 4096-byte buffer makes the 5000- and 3000-byte writes each cross buffer boundaries.
    TAbBufferedStream s(f, 4096);
    s.Write(a.data(), 5000);
    s.Write(b.data(), 3000);
    // The reported position counts bytes still held in the buffer, not only those written to f.
    EXPECT_EQ(s.Position(), 8000);
  }
  // After the buffered stream is destroyed f holds all 8000 bytes, so its destruction writes out
  // what remained in the buffer.
  EXPECT_EQ(f.Size(), 8000);
  EXPECT_EQ(f.Position(), 8000);
  {
    // The writes left f at 8000; it is rewound before the reading buffer is built.
    f.SetPosition(0);
    TAbBufferedStream s(f, 4096);
    char x[10];
    // Byte 4999 is the last 'a', so a 2-byte read there crosses into the 'b's.
    s.Seek(4999);
    s.Read(x, 2);
    EXPECT_EQ(std::string(x, 2), "ab");
    s.Seek(0);  // back inside: no refill needed, and a seek before the start refills
    s.Read(x, 1);
    EXPECT_EQ(x[0], 'a');
    s.Seek(7999);
    s.Read(x, 1);
    EXPECT_EQ(x[0], 'b');
    EXPECT_THROW(s.Read(x, 1), EReadError);  // past the end
  }
  TMemoryStream m;
  {
    TAbBufferedStream s(m, 4096);
    // Over a memory stream the buffered stream is expected to pass writes straight to m.
    EXPECT_TRUE(s.PassThrough());
    s.Write("xyz", 3);
    EXPECT_EQ(m.Size(), 3);  // straight through
  }
}

}  // namespace

namespace {

using namespace ziptest;

class Disks : public ScratchDrive {};

TEST_F(Disks, FirstDiskOfASetAsksForTheLastWithTheDefaultPrompt) {
  // The file starts with the four-byte spanned-set marker signature and has no end record
  // anywhere.
  writeFile("set.bin", std::string("PK\x07\x08", 4) + std::string(40, 'x'));
  // The scripted desktop records every message box shown while it lives, so the default prompt can
  // be inspected.
  winhost::ScriptedDesktop desk;
  auto a = std::make_unique<TAbZipArchive>("C:\\set.bin", fmOpenRead);
  // With no OnRequestLastDisk handler the engine shows its default prompt once, then reads the
  // same file again.
  EXPECT_THROW(a->Load(), EAbZipInvalid);  // the same file again: no end record in it
  ASSERT_EQ(desk.messageBoxes.size(), 1u);
  EXPECT_EQ(desk.messageBoxes[0].caption, "Insert floppy");
  EXPECT_EQ(desk.messageBoxes[0].text, "Insert the last disk in the spanned disk set");
  EXPECT_EQ(desk.messageBoxes[0].flags, 0x2000u);  // MB_OK, task-modal

  auto b = std::make_unique<TAbZipArchive>("C:\\set.bin", fmOpenRead);
  // A handler that sets abort turns the request into EAbUserAbort and leaves the archive in
  // stInvalid.
  b->OnRequestLastDisk = [](void*, bool& abort) { abort = true; };
  EXPECT_THROW(b->Load(), EAbUserAbort);
  EXPECT_EQ(b->State, stInvalid);
}

TEST_F(Disks, EngineAsksForTheNextDiskOnceAndNeverPastTheLast) {
  // Each disk is this same 100-byte file, so 150 bytes need a second disk and 250 need more than
  // two.
  writeFile("d.bin", std::string(100, 's'));
  struct Case {
    uint16_t lastDisk;
    int64_t size;
    int prompts;
    const char* result;
  } cases[] = {{0, 150, 0, "EReadError"}, {1, 150, 1, ""}, {1, 250, 1, "EReadError"}};
  for (const Case& c : cases) {
    TStream* in = new TFileStream("C:\\d.bin", fmOpenRead);
    TMemoryStream out;
    std::vector<int> asked;
    std::string result;
    {
      TAbUnzipHelper h(in, out, nullptr,
                       {.CompressedSize = c.size,
                        .UncompressedSize = c.size,
                        .Method = 0,
                        .OnRequestNthDisk = [&](void*, uint8_t n, bool&) { asked.push_back(n); },
                        .Spanned = true,
                        .ArchiveName = "C:\\d.bin",
                        .LastDisk = c.lastDisk});
      try {
        h.Execute();
        // Only a successful read checks that the engine ended on disk 1.
        EXPECT_EQ(h.CurrentDisk, 1);
      } catch (const Exception& e) {
        result = e.ClassName();
      }
    }
    delete in;
    EXPECT_EQ(result, c.result) << c.lastDisk << "/" << c.size;
    EXPECT_EQ(static_cast<int>(asked.size()), c.prompts);
    if (!asked.empty()) {
      // The number passed to the request is 2 while CurrentDisk ends at 1.
      EXPECT_EQ(asked[0], 2);
    }
  }
}

}  // namespace
