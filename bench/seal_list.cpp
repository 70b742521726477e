// One keystroke in the remote seal list's search field over a 10 000-entry
// list: the whole-character search of every name (FindSealListRow) against
// memmem over the same names, the text being found only in the last name;
// and the parsing of that list (ParseSealList) by itself.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "platform/text/ansi.h"
#include "sources/dialogs/seal_list.h"

namespace {

constexpr int kEntries = 10000;

std::string Gbk(const char* utf8) {
  static const velumar::text::AnsiCodec codec(936);
  return codec.FromUtf8(utf8);
}

// GBK names as servers list them: an office, a kind of seal and a number.
std::string MakeList() {
  const char* offices[] = {"北京分公司", "上海办事处", "人力资源部", "法务部", "第三项目组"};
  const char* kinds[] = {"合同专用章", "公章", "业务专用章", "发票专用章"};
  std::string list;
  for (int i = 0; i < kEntries; ++i) {
    std::string name =
        i == kEntries - 1 ? Gbk("审计部财务章") : Gbk(offices[i % 5]) + Gbk(kinds[i % 4]);
    list += "S" + std::to_string(100000 + i) + "\r\n" + name + std::to_string(i) + "V*+";
  }
  return list;
}

const std::string& List() {
  static const std::string list = MakeList();
  return list;
}

void SearchKeystroke(benchmark::State& state) {
  const std::vector<velumar::sources::SealListEntry> entries =
      velumar::sources::ParseSealList(List());
  const std::string search = Gbk("财务");
  for (auto _ : state) {
    auto row = velumar::sources::FindSealListRow(entries, search);
    benchmark::DoNotOptimize(row);
  }
}

void MemmemKeystroke(benchmark::State& state) {
  const std::vector<velumar::sources::SealListEntry> entries =
      velumar::sources::ParseSealList(List());
  const std::string search = Gbk("财务");
  for (auto _ : state) {
    size_t row = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string& name = entries[i].name;
      if (memmem(name.data(), name.size(), search.data(), search.size()) != nullptr) {
        row = i;
        break;
      }
    }
    benchmark::DoNotOptimize(row);
  }
}

void ParseList(benchmark::State& state) {
  const std::string& list = List();
  for (auto _ : state) {
    auto entries = velumar::sources::ParseSealList(list);
    benchmark::DoNotOptimize(entries.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(list.size()));
}

BENCHMARK(SearchKeystroke)->Unit(benchmark::kMicrosecond);
BENCHMARK(MemmemKeystroke)->Unit(benchmark::kMicrosecond);
BENCHMARK(ParseList)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return velumar::bench::RunWithRatios(argc, argv, {{"SearchKeystroke", "MemmemKeystroke", true}});
}
