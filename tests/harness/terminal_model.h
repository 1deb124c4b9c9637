// A terminal as a test sees it: libvterm's model of a screen of any size,
// fed the bytes a program wrote to its terminal, read back as rows of text
// and cells with their attributes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace korvash::testing {

class TerminalModel {
 public:
  // `utf8`: the bytes are UTF-8 (else each byte is one character of
  // code page 437, shown through base/cp437's table).
  TerminalModel(int rows, int columns, bool utf8 = true);
  ~TerminalModel();
  TerminalModel(const TerminalModel&) = delete;
  TerminalModel& operator=(const TerminalModel&) = delete;

  void Feed(std::string_view bytes);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  // The row's characters (UTF-8), `width` columns from `column`, blanks
  // where nothing stands.
  std::string Text(int row, int column = 0, int width = -1) const;
  // The rows from the top, `width` columns each, joined by LF.
  std::string Rows(int count, int width) const;
  // A cell's attributes as a short text ("bold fg=1 bg=default reverse"),
  // for comparing two models.
  std::string Attributes(int row, int column) const;
  int cursor_row() const;
  int cursor_column() const;

 private:
  struct Vt;
  std::unique_ptr<Vt> vt_;
  int rows_;
  int columns_;
  bool utf8_;
};

}  // namespace korvash::testing
