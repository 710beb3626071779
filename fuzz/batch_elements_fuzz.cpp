// The batch command's asteroid list: an MPCORB file (with or without its header) or a CSV table,
// plain or gzip-compressed, read with a selection. The input's first part is the file, its second
// the numbers field of the selection and its third the names field (parts after a line "--").
// The file is read as it is and again compressed by this harness: both readings must agree.
#include <zlib.h>

#include <cstdlib>
#include <string>

#include "batch/elements.h"
#include "harness.h"

namespace {

// Every occurrence of the two files' paths in text as "F": the longer (compressed) one first. Both
// readings are masked alike, since the input itself may hold a path (libFuzzer learns strings the
// harness compares with and puts them into the selection): only the file named differs.
std::string masked(std::string text, const std::string& packed, const std::string& plain) {
  for (const std::string* path : {&packed, &plain})
    for (size_t p = 0; (p = text.find(*path, p)) != std::string::npos; ++p) text.replace(p, path->size(), "F");
  return text;
}

// The entries of a reading as one text, or the error that ended it.
std::string reading(const std::string& path, const Selection& sel) {
  std::string out;
  try {
    AsteroidList list = read_asteroids(path, sel);
    out = list.format + "\n";
    for (const AsteroidEntry& e : list.entries)
      out += std::to_string(e.line) + " " + e.key + " " + e.name + " " + std::to_string(e.number) + " " + e.text + e.error + "\n";
    for (const AsteroidEntry& e : select_asteroids(list.entries, sel)) out += e.key + "\n";
  } catch (const std::exception& e) {
    out = std::string("error: ") + e.what();
  }
  return out;
}

}  // namespace

KESTU_FUZZ_TARGET(batch_elements) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::string_view file = fuzz::part(all, 0);
  Selection sel;
  sel.numbers = std::string(fuzz::part(all, 1));
  sel.names = std::string(fuzz::part(all, 2));
  sel.limit = size % 4;
  if (size % 3 == 0) sel.hmax = 12.5;
  std::string plain = fuzz::file("elements.txt"), packed = fuzz::file("elements.txt.gz");
  fuzz::write(plain, file);
  gzFile gz = gzopen(packed.c_str(), "wb");
  if (!gz) std::abort();
  if (!file.empty() && gzwrite(gz, file.data(), static_cast<unsigned>(file.size())) != static_cast<int>(file.size()))
    std::abort();
  gzclose(gz);
  fuzz::Quiet quiet;
  std::string a = masked(reading(plain, sel), packed, plain);
  // A file that is itself compressed is compressed twice here: its second reading differs.
  if (file.size() >= 2 && static_cast<unsigned char>(file[0]) == 0x1f && static_cast<unsigned char>(file[1]) == 0x8b)
    return 0;
  std::string b = masked(reading(packed, sel), packed, plain);
  if (a != b) {
    std::fprintf(stderr, "plain and gzip readings differ:\n%s\n--- gzip:\n%s\n", a.c_str(), b.c_str());
    std::abort();
  }
  return 0;
}
