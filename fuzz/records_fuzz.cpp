// Decodes the input as a record of every kind, prints every field through
// the field tables and sets fields by name from text, checking that a set
// touches only its own field and that a printed value sets the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/records.h"

using korvash::FieldInfo;
using korvash::RecordKindInfo;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Exercise(const RecordKindInfo& kind, std::span<const uint8_t> input, uint8_t selector,
              std::string_view value) {
  std::vector<uint8_t> record(kind.size);
  for (size_t i = 0; i < kind.size; ++i) record[i] = i < input.size() ? input[i] : 0;
  std::vector<uint8_t> copy;  // one buffer for every field's round trip
  for (const FieldInfo& field : kind.fields) {
    std::string shown = korvash::FormatField(record, field, true);
    std::string masked = korvash::FormatField(record, field, false);
    Check(!field.secret() || masked == "********");
    if (field.flags & korvash::kFieldHex) continue;  // "1016 (3F8h)" is for reading only
    // Setting a field to its printed value keeps the record as a text field
    // reads it (trailing blanks become blank padding).
    copy = record;
    auto set = korvash::SetFieldFromText(copy, field, shown);
    Check(!set.is_error());
    Check(korvash::FormatField(copy, field, true) == shown);
  }
  const FieldInfo& field = kind.fields[selector % kind.fields.size()];
  const FieldInfo* by_name = korvash::FindField(kind.fields, field.name);
  Check(by_name == &field);
  std::vector<uint8_t> changed = record;
  if (korvash::SetFieldFromText(changed, field, value).is_error()) {
    Check(changed == record);
    return;
  }
  for (size_t i = 0; i < kind.size; ++i) {
    if (i < field.offset || i >= field.offset + field.width) Check(changed[i] == record[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);
  uint8_t selector = size > 0 ? data[0] : 0;
  // The value to set is the input after its first 0 byte (or all of it).
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t zero = text.find('\0');
  std::string_view value = zero == std::string_view::npos ? text : text.substr(zero + 1);
  for (const RecordKindInfo& kind : korvash::AllRecordKinds()) {
    Exercise(kind, input, selector, value.substr(0, 80));
  }
  return 0;
}
