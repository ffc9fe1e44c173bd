// The per-record path allocates nothing: every allocation made while the
// matcher looks at a record is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "FilterTestUtil.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

// The replacements pair malloc with free; the compiler cannot see that they
// replace each other.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
  if (gCounting) ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The forms that do not throw (a sort's scratch buffer asks through them) come
// from the same malloc, as their deletes go to the same free.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (gCounting) ++gAllocations;
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

TEST(RecordMatching, MatchingARecordAllocatesNothing) {
  TMemDataSet ds({{"S", ftString, 240}, {"I", ftSmallint}, {"D", ftDate}, {"T", ftDateTime},
                  {"B", ftBoolean}, {"M", ftMemo}});
  ds.AddRow({std::string(200, 'x') + " needle", "7", "12/25/1995", "1/2/2000 10:30:00", "True",
             std::string(50000, 'm') + "needle"});
  ds.AddRow({TMemDataSet::Value(), TMemDataSet::Value(), TMemDataSet::Value(), TMemDataSet::Value(),
             TMemDataSet::Value(), TMemDataSet::Value()});
  ds.Open();
  auto field = [](Crit c, const char* f) { c.Field = f; return c; };
  const std::vector<std::vector<Crit>> sets = {
      {field({fdMatchAny, "needle or haystack"}, "S")},
      {field({fdMatchStart, "xx and xxx"}, "S"), field({fdMatchExact, "null"}, "S")},
      {field({fdMatchRange, "", "1", "9"}, "I"), field({fdMatchRange, "", "1/1/1990", ""}, "D")},
      {field({fdMatchStart, "12/25"}, "D"), field({fdMatchAny, "10:30"}, "T"), field({fdMatchExact, "true"}, "B")},
      {field({fdMatchAny, "needle"}, "M")},
  };
  TwwFilterDialog comp;
  for (const auto& crits : sets) {
    comp.SetCriteria(MakeCriteria(crits));
    TwwDummyForm& form = comp.DummyForm();
    for (int row = 1; row <= 2; ++row) {
      bool accept = false;
      ds.InspectRow(row, [&] { form.FilterRecord(&ds, accept); });   // prepares
      gAllocations = 0;
      ds.InspectRow(row, [&] {
        gCounting = true;
        for (int i = 0; i < 10; ++i) form.FilterRecord(&ds, accept);
        gCounting = false;
      });
      EXPECT_EQ(gAllocations.load(), 0) << "criteria set on " << crits[0].Field << ", row " << row;
    }
  }

  // The counter does see allocations: the plain reading makes some.
  TwwFieldInfoList list = MakeCriteria({field({fdMatchAny, "needle or haystack"}, "S")});
  TwwFieldOperators ops;
  gAllocations = 0;
  ds.InspectRow(1, [&] {
    TwwDataSetReader reader;
    reader.Bind(ds);
    gCounting = true;
    MatchRecordReference(list, ops, reader);
    gCounting = false;
  });
  EXPECT_GT(gAllocations.load(), 0);
}

}  // namespace
