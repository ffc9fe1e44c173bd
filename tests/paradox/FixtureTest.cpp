// Every genuine table in tests/fixtures decodes exactly as its manifest says.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <filesystem>

#include "DBTables.h"
#include "ParadoxFile.h"
#include "Cases.h"

namespace {

// Lower-case hex, two digits per byte with no separator, so {0x0A, 0xFF} gives "0aff" and an empty
// span gives "". The three-byte buffer holds the two digits and snprintf's terminator.
std::string hex(std::span<const uint8_t> b) {
  std::string s;
  char buf[3];
  for (uint8_t c : b) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    s += buf;
  }
  return s;
}

// zlib's CRC-32, seeded with 0, written as eight upper-case hex digits to match the manifests'
// "crc32" strings; an empty blob gives "00000000".
std::string crcText(std::span<const uint8_t> b) {
  uLong c = crc32(0, b.data(), static_cast<uInt>(b.size()));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(c));
  return buf;
}

// Zero-padded YYYY-MM-DD, the form the manifests use for date values.
std::string dateText(TDateTime dt) {
  int y, m, d;
  DecodeDate(dt, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

// HH:MM:SS.mmm including milliseconds, so a time that decodes one millisecond off still fails the
// comparison.
std::string timeText(TDateTime dt) {
  int h, n, s, ms;
  DecodeTime(dt, h, n, s, ms);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, n, s, ms);
  return buf;
}

// The folder is the manifest's own directory. It is later used as the database name, so the table
// files must sit beside their manifest.
struct Manifest {
  std::string folder;
  QJsonObject json;
};

// Searches the fixture tree recursively for *.expected.json. A manifest that cannot be read or is
// not a JSON object is recorded as a failure and skipped, so the remaining tables are still
// checked. Sorting by "table" makes the case order independent of the order in which the directory
// is listed.
std::vector<Manifest> manifests() {
  std::vector<Manifest> out;
  QDirIterator it(QString(TEST_FIXTURES_DIR "/paradox"), {"*.expected.json"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QString path = it.next();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
      ADD_FAILURE() << "cannot read the manifest " << path.toStdString();
      continue;
    }
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(f.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !json.isObject()) {
      ADD_FAILURE() << "the manifest " << path.toStdString() << " is no JSON object: " << error.errorString().toStdString();
      continue;
    }
    out.push_back({QFileInfo(path).absolutePath().toStdString(), json.object()});
  }
  std::sort(out.begin(), out.end(), [](const Manifest& a, const Manifest& b) {
    return a.json["table"].toString() < b.json["table"].toString();
  });
  return out;
}

// Maps a manifest's type letter to the field type the reader must report. m.at throws
// std::out_of_range for a letter not in the map, so a manifest with an unlisted letter makes the
// case fail instead of comparing against nothing.
TFieldType typeOfLetter(const std::string& l) {
  static const std::map<std::string, TFieldType> m = {
      {"A", ftString}, {"D", ftDate}, {"S", ftSmallint}, {"I", ftInteger}, {"$", ftCurrency}, {"N", ftFloat},
      {"L", ftBoolean}, {"M", ftMemo}, {"B", ftBlob}, {"F", ftFmtMemo}, {"O", ftParadoxOle}, {"G", ftGraphic},
      {"T", ftTime}, {"@", ftDateTime}, {"+", ftAutoInc}, {"#", ftBCD}, {"Y", ftBytes}};
  return m.at(l);
}

// A JSON null means the field must be null. Otherwise ASSERT_FALSE returns from this helper only,
// and the remaining fields are still compared. Numbers, including floats and currency, must match
// exactly. BCD must match the digit string and lie within 1e-12 of "approx", or of the digits
// parsed as a number when "approx" is absent. Bytes fields compare length and full hex, and every
// other type is treated as a blob: length, CRC, the hex of its first 16 bytes, and the text when
// the manifest gives one.
void checkValue(const TField& f, const QJsonValue& want, const std::string& where) {
  SCOPED_TRACE(where + " field " + f.FieldName());
  if (want.isNull()) {
    EXPECT_TRUE(f.IsNull());
    return;
  }
  ASSERT_FALSE(f.IsNull());
  switch (f.DataType()) {
    case ftString: EXPECT_EQ(f.AsStringView(), want.toString().toStdString()); break;
    case ftSmallint: case ftInteger: case ftAutoInc:
      EXPECT_EQ(f.AsLargeInt(), want.toInteger());
      break;
    case ftFloat: case ftCurrency: EXPECT_EQ(f.AsFloat(), want.toDouble()); break;
    case ftBoolean: EXPECT_EQ(f.AsBoolean(), want.toBool()); break;
    case ftDate: EXPECT_EQ(dateText(f.AsDateTime()), want.toString().toStdString()); break;
    case ftTime: EXPECT_EQ(timeText(f.AsDateTime()), want.toString().toStdString()); break;
    case ftDateTime: {
      TDateTime dt = f.AsDateTime();
      EXPECT_EQ(dateText(dt) + " " + timeText(dt), want.toString().toStdString());
      break;
    }
    case ftBCD: {
      QJsonObject o = want.toObject();
      EXPECT_EQ(f.BcdDigits(), o["digits"].toString().toStdString());
      double expect = o.contains("approx") ? o["approx"].toDouble() : o["digits"].toString().toDouble();
      EXPECT_NEAR(f.AsFloat(), expect, 1e-12);
      break;
    }
    case ftBytes: {
      QJsonObject o = want.toObject();
      auto b = f.BlobView();
      EXPECT_EQ(static_cast<int>(b.size()), o["length"].toInt());
      EXPECT_EQ(hex(b), o["hex"].toString().toStdString());
      break;
    }
    default: {
      QJsonObject o = want.toObject();
      auto b = f.BlobView();
      EXPECT_EQ(static_cast<qint64>(b.size()), o["length"].toInteger());
      EXPECT_EQ(crcText(b), o["crc32"].toString().toStdString());
      EXPECT_EQ(hex(b.first(std::min<size_t>(16, b.size()))), o["first16"].toString().toStdString());
      if (o.contains("text")) {
        EXPECT_EQ(f.AsString(), o["text"].toString().toStdString());
      }
      // The buffer is eight bytes longer than the blob, so Read must stop at the blob's end and
      // report exactly its size rather than filling the buffer.
      TwwMemoStream stream(f);
      std::vector<uint8_t> copy(b.size() + 8);
      EXPECT_EQ(stream.Read(copy.data(), copy.size()), b.size());
      break;
    }
  }
}

// Each table gets a fresh session, with the manifest's password added only when the manifest marks
// it encrypted. The case then checks field names and types, the code page (expected 0 when the
// header has none), the record count, every value, and for keyed tables that the first index
// definition is primary. Requiring at least 20 manifests stops a wrong fixture path from passing
// with no cases.
TEST(ParadoxFixtures, EveryManifestDecodesExactly) {
  auto all = manifests();
  ASSERT_GE(all.size(), 20u);
  testsupport::ForEachCase(all, [&](const auto& m) {
    const std::string name = m.json["table"].toString().toStdString();
    SCOPED_TRACE(name);
    TSession session("fixture");
    if (m.json["encrypted"].toBool()) session.AddPassword(m.json["password"].toString().toStdString());
    TwwTable t;
    t.SetSession(session);
    t.SetDatabaseName(m.folder);
    t.SetTableName(name);
    ASSERT_NO_THROW(t.Open());
    QJsonArray fields = m.json["fields"].toArray();
    ASSERT_EQ(t.FieldCount(), fields.size());
    for (int i = 0; i < t.FieldCount(); ++i) {
      QJsonObject fd = fields[i].toObject();
      EXPECT_EQ(t.Fields(i).FieldName(), fd["name"].toString().toStdString());
      EXPECT_EQ(t.Fields(i).DataType(), typeOfLetter(fd["letter"].toString().toStdString()));
    }
    EXPECT_EQ(t.CodePage(), m.json["header"].toObject()["code_page"].toInt(0));
    QJsonArray records = m.json["records"].toArray();
    ASSERT_EQ(t.RecordCount(), records.size());
    int row = 0;
    // The row counter advances with the cursor, so the final check that it equals records.size()
    // shows that Eof came neither early nor late.
    for (t.First(); !t.Eof(); t.Next(), ++row) {
      QJsonObject rec = records[row].toObject();
      for (int i = 0; i < t.FieldCount(); ++i)
        checkValue(t.Fields(i), rec[QString::fromStdString(t.Fields(i).FieldName())], "record " + std::to_string(row + 1));
    }
    EXPECT_EQ(row, records.size());
    int keys = m.json["key_field_count"].toInt();
    if (keys > 0) {
      ASSERT_FALSE(t.IndexDefs().empty());
      EXPECT_TRUE(t.IndexDefs()[0].Options & ixPrimary);
    }
  });
}

// Reads each named primary index file directly with pdx::ReadPrimaryIndex, without opening the
// table. It checks the root block, the levels, and each entry's block numbers, record count, third
// value and first key, which is split by the key fields' offsets and widths. The final count makes
// sure at least 8 manifests actually carry a "primary_index".
TEST(ParadoxFixtures, PrimaryIndexesListTheirEntries) {
  std::vector<Manifest> indexed;
  for (Manifest& m : manifests())
    if (m.json.contains("primary_index")) indexed.push_back(std::move(m));
  int checked = 0;
  testsupport::ForEachCase(indexed, [&](const Manifest& m) {
    QJsonObject want = m.json["primary_index"].toObject();
    SCOPED_TRACE(want["file"].toString().toStdString());
    QFile f(QString::fromStdString(m.folder) + "/" + want["file"].toString());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    pdx::PrimaryIndex ix = pdx::ReadPrimaryIndex(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(ix.rootBlock, want["root_block"].toInt());
    EXPECT_EQ(ix.levels, want["levels"].toInt());
    QJsonArray entries = want["entries"].toArray();
    ASSERT_EQ(ix.entries.size(), size_t(entries.size()));
    for (size_t i = 0; i < ix.entries.size(); ++i) {
      QJsonObject e = entries[int(i)].toObject();
      const auto& got = ix.entries[i];
      EXPECT_EQ(got.indexBlock, uint32_t(e["index_block"].toInt()));
      EXPECT_EQ(got.dataBlock, e["data_block"].toInteger());
      EXPECT_EQ(got.records, e["records"].toInteger());
      EXPECT_EQ(got.third, e["third_value"].toInteger());
      QJsonArray key = e["first_key"].toArray();
      ASSERT_EQ(ix.keyFields.size(), size_t(key.size()));
      for (size_t k = 0; k < ix.keyFields.size(); ++k) {
        const auto& kf = ix.keyFields[k];
        const uint8_t* p = got.key.data() + kf.offset;
        if (kf.type == pdx::kAlpha) {
          // strnlen stops at the field width because an alpha key that fills its width has no
          // terminating zero.
          std::string s(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), kf.width));
          EXPECT_EQ(s, key[int(k)].toString().toStdString());
        } else {
          int64_t v = 0;
          // Non-alpha key fields must decode through DecodeInt. When the decode fails, the
          // assertion ends this case.
          ASSERT_TRUE(pdx::DecodeInt(p, kf.width, v));
          EXPECT_EQ(v, key[int(k)].toInteger());
        }
      }
    }
    ++checked;
  });
  EXPECT_GE(checked, 8);
}

// A session holding the wrong password "124" and a prompt that declines must fail with
// DBIERR_NOTSUFFTABLERIGHTS. The error text must not contain the password that was tried, the
// prompt must be asked exactly once with the table's name, and the table must stay inactive.
TEST(ParadoxFixtures, ProtectedTablesNeedTheirPassword) {
  const std::string folder = TEST_FIXTURES_DIR "/paradox/encrypt";
  testsupport::ForEachCase({"encrypted.db", "encrypted35.db", "encryptedmemo.db"}, [&](const char* table) {
    SCOPED_TRACE(table);
    TSession session("refuse");
    session.AddPassword("124");
    int asked = 0;
    session.SetPasswordPrompt([&](const std::string& name, std::string&) {
      ++asked;
      EXPECT_EQ(name, table);
      return false;
    });
    TTable t;
    t.SetSession(session);
    t.SetDatabaseName(folder);
    t.SetTableName(table);
    try {
      t.Open();
      FAIL() << "opened without the password";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode, DBIERR_NOTSUFFTABLERIGHTS);
      EXPECT_EQ(std::string(e.Message()).find("124"), std::string::npos);
    }
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(t.Active());
    // The prompt's answer is tried; a wrong one is asked again, the right one opens.
    std::vector<std::string> answers = {"wrong", "123"};
    session.SetPasswordPrompt([&](const std::string&, std::string& pw) {
      if (answers.empty()) return false;
      pw = answers.front();
      answers.erase(answers.begin());
      return true;
    });
    // The answers list is consumed in order, so an empty list afterwards shows that "wrong" was
    // rejected and the prompt was asked a second time.
    ASSERT_NO_THROW(t.Open());
    EXPECT_TRUE(answers.empty());
    EXPECT_GT(t.RecordCount(), 0);
    t.Close();
    session.SetPasswordPrompt(nullptr);
    // The prompt is removed before reopening, so this open can only succeed through the password
    // the session kept from the earlier accepted answer.
    EXPECT_NO_THROW(t.Open()) << "the accepted password stays in the session";
  });
}

}  // namespace
