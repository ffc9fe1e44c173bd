// Compiles arbitrary filter texts against a small table of every scalar type
// and runs them over its rows.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "DBTables.h"
#include "ParadoxWriter.h"

namespace {
// Opened once in LLVMFuzzerInitialize and shared by every input.
std::unique_ptr<TTable> table;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto dir = std::filesystem::temp_directory_path() / ("fuzz_paradox_filter_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  pdxw::TableWriter w({{"NAME", 0x01, 10}, {"AGE", 0x03, 2}, {"N", 0x04, 4}, {"X", 0x06, 8}, {"D", 0x02, 4},
                       {"L", 0x09, 1}, {"T", 0x14, 4}, {"S", 0x15, 8}, {"B", 0x17, 2}, {"Y", 0x18, 3}});
  // The first row has a value in every field and the second has none, so each filter meets both
  // filled and empty fields.
  w.add({"abc", int64_t(5), int64_t(-9), 2.5, int64_t(730000), int64_t(1), int64_t(1000), 6.3e13, "1.50", "xyz"});
  w.add({{}, {}, {}, {}, {}, {}, {}, {}, {}, {}});
  w.write((dir / "f.db").string());
  table = std::make_unique<TTable>();
  table->SetDatabaseName(dir.string());
  table->SetTableName("f.db");
  table->Open();
  std::filesystem::remove_all(dir);   // the table is held in memory
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    // Odd-sized inputs filter case-insensitively, so the input also chooses the option.
    table->SetFilterOptions(size % 2 ? foCaseInsensitive : 0);
    table->SetFilter(text);
    table->SetFiltered(true);
    // Walking every row evaluates the filter on each; exceptions from bad filter texts are caught
    // below.
    for (table->First(); !table->Eof(); table->Next()) {
    }
  } catch (const Exception&) {
  }
  // Reset after each input, so the next one starts unfiltered; the empty filter is set in its own
  // try, so a throw there does not end the run.
  table->SetFiltered(false);
  try {
    table->SetFilter("");
  } catch (const Exception&) {
  }
  return 0;
}
