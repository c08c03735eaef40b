// Seals or opens standard input with a key of the library whose recovery key
// is given, so end-to-end tests can make cloud edits and files and read
// records as the front end and the cloud would:
//
//   cloud_seal_tool seal|open file|record <recovery key>  < in  > out
//
// Exit status 1 with the error text on standard error when it fails.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "keys/library_keys.h"
#include "keys/recovery_key.h"

int main(int argc, char** argv) {
  using namespace tessaly;
  if (argc != 4) {
    std::fprintf(stderr, "usage: cloud_seal_tool seal|open file|record <recovery key>\n");
    return 2;
  }
  const std::string action = argv[1];
  const std::string which = argv[2];
  auto keys = parse_recovery_key(argv[3]);
  if (!keys) {
    std::fprintf(stderr, "%s\n", keys.error().c_str());
    return 1;
  }
  const AeadKey& key = which == "file" ? keys->file_key : keys->record_key;
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Bytes in(input.begin(), input.end());
  auto out = action == "seal" ? seal(key, in) : open_sealed(key, in);
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().c_str());
    return 1;
  }
  std::fwrite(out->data(), 1, out->size(), stdout);
  return 0;
}
