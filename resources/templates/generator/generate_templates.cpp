// Build-time generator of the three import templates.
//   generate_templates <templates.json> <output dir> <sheet password>
// Writes vbaProject.bin and one .xltm package per template into the output directory. The
// workbook comes from libxlsxwriter; package_finish adds what that writer cannot express.

#include <fmt/format.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "text/cell_refs.h"
#include "package_finish.h"
#include "vba_project.h"
#include "xlsx_surgery/formula_shift.h"
#include "xlsx_surgery/package.h"
#include "xlsx_surgery/row_writer.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Reads the whole file in binary mode into a string, so the bytes come back unchanged; a file that
// cannot be opened throws with its path.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates any existing file. The stream state is checked only after the write, so a failed open
// and a failed write both end in the same exception.
void write_file(const fs::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A value that may differ by template: either the value itself or an object keyed by template id.
const json* pick(const json& node, std::string_view key, const std::string& template_id) {
  // A missing key gives nullptr. A key whose value is not an object gives that value for every
  // template. An object gives the entry for this template id, or nullptr when it has none.
  // Example: "formula": {"a": "=B5"} gives "=B5" for template "a" and nullptr for template "b".
  auto it = node.find(key);
  if (it == node.end()) return nullptr;
  if (!it->is_object()) return &*it;
  auto v = it->find(template_id);
  return v == it->end() ? nullptr : &*v;
}

// The sheet's "templates" array must exist, since at() throws otherwise; an empty array means the
// sheet belongs to no template.
bool applies(const json& sheet, const std::string& template_id) {
  for (const auto& t : sheet.at("templates"))
    if (t.get<std::string>() == template_id) return true;
  return false;
}

// Parses a bare hexadecimal string, so "1F4E79" becomes 0x1F4E79. A string with no hex digits
// makes stoul throw.
lxw_color_t color(const json& hex) { return static_cast<lxw_color_t>(std::stoul(hex.get<std::string>(), nullptr, 16)); }

// Turns a libxlsxwriter status into an exception that names the step, so a failed call stops the
// build instead of leaving a half-written workbook.
void check(lxw_error err, std::string_view what) {
  if (err != LXW_NO_ERROR) throw std::runtime_error(fmt::format("{}: {}", what, lxw_strerror(err)));
}

// All six fields must parse or the build stops. tm counts years from 1900 and months from zero,
// hence the two corrections. timegm reads the fields as UTC, so the stored time does not depend on
// the machine's time zone.
time_t parse_time(const std::string& iso) {
  std::tm tm{};
  if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec) != 6)
    throw std::runtime_error("bad time " + iso);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return timegm(&tm);
}

// Holds the state for building one template. make_styles must run before any sheet is added,
// because style() only finds formats it created. data_sheet fills `shared`, which build_template
// reads after the workbook is closed.
struct Builder {
  const json& d;
  std::string template_id;
  std::string password;
  lxw_workbook* wb = nullptr;
  std::map<std::string, lxw_format*> styles;
  // Per data sheet (by workbook position, 1-based): the columns stored as shared formulas.
  std::map<uint32_t, std::vector<template_build::SharedRange>> shared;

  // An unknown style name throws rather than passing a null format, which libxlsxwriter would take
  // as the default look.
  lxw_format* style(const std::string& name) {
    auto it = styles.find(name);
    if (it == styles.end()) throw std::runtime_error("unknown style " + name);
    return it->second;
  }

  // Every style gets vertical centring first. A later "align" sets only the horizontal alignment:
  // "center" becomes centred and any other value becomes left.
  void make_styles() {
    for (const auto& [name, s] : d.at("styles").items()) {
      lxw_format* f = workbook_add_format(wb);
      format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
      if (s.value("bold", false)) format_set_bold(f);
      if (s.contains("font_size")) format_set_font_size(f, s.at("font_size").get<double>());
      if (s.contains("font_color")) format_set_font_color(f, color(s.at("font_color")));
      if (s.value("wrap", false)) format_set_text_wrap(f);
      if (s.contains("align")) format_set_align(f, s.at("align") == "center" ? LXW_ALIGN_CENTER : LXW_ALIGN_LEFT);
      if (s.value("border", false)) format_set_border(f, LXW_BORDER_THIN);
      if (s.contains("fill")) format_set_bg_color(f, color(s.at("fill")));
      if (s.contains("num_format")) format_set_num_format(f, s.at("num_format").get<std::string>().c_str());
      if (s.value("unlocked", false)) format_set_unlocked(f);
      if (s.value("underline", false)) format_set_underline(f, LXW_UNDERLINE_SINGLE);
      // The format belongs to the workbook. The map only keeps the pointer for lookup by name.
      styles[name] = f;
    }
  }

  // The code name ties the sheet to the document module of the same name that vba_project adds to
  // the VBA project.
  void hidden_sheet(const json& h) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, h.at("name").get<std::string>().c_str());
    check(worksheet_set_vba_name(ws, h.at("code_name").get<std::string>().c_str()), "vba name");
    worksheet_hide(ws);
  }

  // Each entry of "lines" fills column A, one row per line. All rows after the first are made 36
  // points high. The links follow after one empty row and use the style "guide_link", which must
  // exist in "styles".
  void guide_sheet(const json& g) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, g.at("name").get<std::string>().c_str());
    check(worksheet_set_vba_name(ws, g.at("code_name").get<std::string>().c_str()), "vba name");
    worksheet_set_tab_color(ws, color(g.at("tab_color")));
    worksheet_set_column(ws, 0, 0, g.at("column_width").get<double>(), nullptr);
    lxw_row_t row = 0;
    for (const auto& line : g.at("lines")) {
      worksheet_write_string(ws, row, 0, line.at("text").get<std::string>().c_str(), style(line.at("style")));
      if (row > 0) worksheet_set_row(ws, row, 36, nullptr);
      ++row;
    }
    // Leaves one empty row between the text lines and the links.
    ++row;
    for (const auto& link : g.at("links")) {
      std::string url = link.at("url"), text = link.at("text");
      check(worksheet_write_url_opt(ws, row++, 0, url.c_str(), style("guide_link"), text.c_str(), nullptr), "link");
    }
  }

  // Row 0 holds the title and rows 1 and 2 the explanations, each merged across all columns. Row 3
  // holds the headers. formula_rows gives 1-based sheet row numbers, and each is written at index
  // row - 1.
  void data_sheet(const json& s, uint32_t position) {
    const std::string name = s.at("name");
    lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
    check(worksheet_set_vba_name(ws, s.at("code_name").get<std::string>().c_str()), "vba name");
    const json& columns = s.at("columns");
    const auto ncols = static_cast<lxw_col_t>(columns.size());
    const uint32_t first = s.at("formula_rows").at(0), last = s.at("formula_rows").at(1);
    uint32_t styled_last = last;
    // styled_rows_to can only extend the styled area. Example: formula_rows [5, 104] with
    // styled_rows_to 500 gives formulas in rows 5..104 and blank styled cells in rows 105..500. A
    // value below 104 changes nothing.
    if (const json* v = pick(s, "styled_rows_to", template_id)) styled_last = std::max(styled_last, v->get<uint32_t>());

    worksheet_set_row(ws, 0, 30, nullptr);
    worksheet_merge_range(ws, 0, 0, 0, ncols - 1, s.at("title").get<std::string>().c_str(), style("title"));
    // "explanations" must hold at least two entries, one for each of rows 1 and 2.
    for (lxw_row_t r = 1; r <= 2; ++r) {
      worksheet_set_row(ws, r, 30, nullptr);
      worksheet_merge_range(ws, r, 0, r, ncols - 1, s.at("explanations").at(r - 1).get<std::string>().c_str(),
                            style("explain"));
    }
    worksheet_set_row(ws, 3, 42, nullptr);

    struct Column {
      lxw_format* format;
      std::string formula;
    };
    std::vector<Column> cols;
    for (lxw_col_t c = 0; c < ncols; ++c) {
      const json& col = columns.at(c);
      const json& kind = d.at("kinds").at(col.at("kind").get<std::string>());
      // The format comes from the column's kind. The formula is optional and can differ by
      // template.
      Column column{style(kind.at("style")), {}};
      if (const json* f = pick(col, "formula", template_id)) column.formula = f->get<std::string>();
      // A width given on the column overrides the kind's width. The column format also applies to
      // any cell in the column written without a format of its own.
      worksheet_set_column(ws, c, c, col.value("width", kind.at("width").get<double>()), column.format);
      worksheet_write_string(ws, 3, c, col.at("header").get<std::string>().c_str(), style("header"));
      if (col.contains("note")) {
        lxw_comment_options opt{};
        // The author string has to stay alive until worksheet_write_comment_opt returns, because
        // opt only holds a pointer into it.
        std::string author = d.at("properties").at("author");
        opt.author = author.data();
        opt.width = 220;
        opt.height = 80;
        check(worksheet_write_comment_opt(ws, 3, c, col.at("note").get<std::string>().c_str(), &opt), "note");
      }
      // Only columns that both have a formula for this template and are marked "shared" are
      // recorded. The key is the sheet's workbook position, which build_template later turns into
      // the part name. column_letters takes a 1-based column number.
      if (!column.formula.empty() && col.value("shared", false))
        shared[position].push_back({text::column_letters(c + 1), first, last});
      cols.push_back(std::move(column));
    }

    for (uint32_t row = first; row <= styled_last; ++row)
      for (lxw_col_t c = 0; c < ncols; ++c) {
        // Within first..last a formula column receives the description's formula, passed through
        // shift_formula_rows together with `first` and the current row. Every other cell in the
        // styled area gets a blank cell carrying the column format.
        if (!cols[c].formula.empty() && row <= last)
          check(worksheet_write_formula(ws, row - 1, c,
                                        xlsx_surgery::shift_formula_rows(cols[c].formula, first, row).c_str(),
                                        cols[c].format),
                "formula");
        else
          worksheet_write_blank(ws, row - 1, c, cols[c].format);
      }

    // The filter sits on the header row. Freezing at row 4 keeps the title, the explanations and
    // the headers in view while scrolling.
    check(worksheet_autofilter(ws, 3, 0, 3, ncols - 1), "autofilter");
    worksheet_freeze_panes(ws, 4, 0);
    // Every permission starts off. Only the names listed under protection.allowed are switched on,
    // and a name outside the table throws rather than being ignored.
    lxw_protection prot{};
    for (const auto& allowed : d.at("protection").at("allowed")) {
      const std::string a = allowed;
      uint8_t* flag = a == "format_cells"        ? &prot.format_cells
                      : a == "format_columns"    ? &prot.format_columns
                      : a == "format_rows"       ? &prot.format_rows
                      : a == "insert_columns"    ? &prot.insert_columns
                      : a == "insert_rows"       ? &prot.insert_rows
                      : a == "delete_columns"    ? &prot.delete_columns
                      : a == "delete_rows"       ? &prot.delete_rows
                      : a == "insert_hyperlinks" ? &prot.insert_hyperlinks
                      : a == "sort"              ? &prot.sort
                      : a == "autofilter"        ? &prot.autofilter
                      : a == "pivot_tables"      ? &prot.pivot_tables
                                                 : nullptr;
      if (!flag) throw std::runtime_error("unknown protection permission " + a);
      *flag = 1;
    }
    // An empty password still protects the sheet, only without a password.
    worksheet_protect(ws, password.empty() ? nullptr : password.c_str(), &prot);
  }
};

// Module order is: the workbook module, the hidden sheet, the guide, then the data sheets, then
// the standard modules. A code name used by several data sheet descriptions gets one module only.
// A single project is shared by every template, so it covers the data sheets of all templates.
// Standard module sources are read relative to source_dir.
vba::Project vba_project(const json& d, const fs::path& source_dir) {
  const json& v = d.at("vba");
  vba::Project p{v.at("project"), v.at("id"), {}};
  p.modules.push_back({vba::ModuleKind::Workbook, v.at("workbook_code_name"), ""});
  p.modules.push_back({vba::ModuleKind::Sheet, d.at("hidden_sheet").at("code_name"), ""});
  p.modules.push_back({vba::ModuleKind::Sheet, d.at("guide").at("code_name"), ""});
  std::vector<std::string> data_names;
  for (const auto& s : d.at("data_sheets")) {
    std::string code = s.at("code_name");
    if (std::find(data_names.begin(), data_names.end(), code) == data_names.end()) data_names.push_back(code);
  }
  for (const auto& code : data_names) p.modules.push_back({vba::ModuleKind::Sheet, code, ""});
  for (const auto& m : v.at("modules"))
    p.modules.push_back({vba::ModuleKind::Standard, m.at("name"), read_file(source_dir / m.at("source").get<std::string>())});
  return p;
}

// libxlsxwriter first writes "<id>.raw.xlsm" into out_dir, which is also its temporary directory.
// That file is read back as a package and deleted. Its data sheets then get shared formulas,
// finish_package edits the package, and the packed result is written under the template's "file"
// name.
void build_template(const json& d, const json& t, const fs::path& out_dir, const fs::path& vba_bin,
                    const std::string& password) {
  const std::string id = t.at("id");
  const fs::path raw = out_dir / (id + ".raw.xlsm");
  Builder b{d, id, password, nullptr, {}, {}};
  lxw_workbook_options options{};
  // tmp lives for the whole function, so the pointer in options stays valid until workbook_close.
  std::string tmp = out_dir.string();
  options.tmpdir = tmp.data();
  b.wb = workbook_new_opt(raw.c_str(), &options);
  if (!b.wb) throw std::runtime_error("cannot create " + raw.string());

  const json& p = d.at("properties");
  std::string title = p.at("title"), subject = p.at("subject"), author = p.at("author");
  lxw_doc_properties props{};
  props.title = title.data();
  props.subject = subject.data();
  props.author = author.data();
  props.created = parse_time(p.at("created"));  // fixed, so that builds repeat
  check(workbook_set_properties(b.wb, &props), "properties");
  // Styles must exist before any sheet is added, because every sheet builder looks formats up by
  // name.
  b.make_styles();

  // These are 1-based positions in sheet_order, counted over all sheets, so they match the
  // writer's sheetN.xml numbering.
  std::vector<uint32_t> data_positions;
  uint32_t position = 0;
  lxw_worksheet* active = nullptr;
  // Each name in sheet_order becomes one sheet. A name that is neither the hidden sheet nor the
  // guide needs exactly one data sheet description that both bears the name and applies to this
  // template: none or two throws.
  for (const auto& name_node : d.at("sheet_order")) {
    const std::string name = name_node;
    ++position;
    if (name == d.at("hidden_sheet").at("name")) {
      b.hidden_sheet(d.at("hidden_sheet"));
    } else if (name == d.at("guide").at("name")) {
      b.guide_sheet(d.at("guide"));
    } else {
      const json* sheet = nullptr;
      for (const auto& s : d.at("data_sheets"))
        if (s.at("name") == name && applies(s, id)) {
          if (sheet) throw std::runtime_error(fmt::format("{}: two descriptions of {}", id, name));
          sheet = &s;
        }
      if (!sheet) throw std::runtime_error(fmt::format("{}: no description of {}", id, name));
      b.data_sheet(*sheet, position);
      data_positions.push_back(position);
    }
    // The active sheet can be any kind of sheet. A name in active_sheet that matches no entry of
    // sheet_order leaves active null, which throws below.
    if (name == d.at("active_sheet")) active = workbook_get_worksheet_by_name(b.wb, name.c_str());
  }
  if (!active) throw std::runtime_error("active sheet not found");
  worksheet_activate(active);

  // This name has to match the Workbook module's name in the shared vbaProject.bin, which comes
  // from the same description key.
  check(workbook_set_vba_name(b.wb, d.at("vba").at("workbook_code_name").get<std::string>().c_str()), "vba name");
  check(workbook_add_vba_project(b.wb, vba_bin.c_str()), "vba project");
  check(workbook_close(b.wb), "writing " + raw.string());

  auto package = xlsx_surgery::read_package(read_file(raw));
  if (!package) throw std::runtime_error(package.error());
  fs::remove(raw);

  // The writer numbers parts and sheet ids by workbook position.
  std::vector<template_build::SheetFormulas> chain;
  for (uint32_t pos : data_positions) {
    std::string part = fmt::format("xl/worksheets/sheet{}.xml", pos);
    auto text = xlsx_surgery::entry_text(*package, part);
    if (!text) throw std::runtime_error(text.error());
    template_build::SheetFormulas sheet{pos, {}};
    // operator[] gives an empty range list for a sheet without shared columns. share_formulas
    // still runs on such a sheet, removing cached values and listing its formula cells for the
    // chain.
    xlsx_surgery::put_entry(*package, part, template_build::share_formulas(*text, b.shared[pos], sheet.formula_cells));
    chain.push_back(std::move(sheet));
  }
  // The chain lists data sheets in workbook order, and each sheet's position serves as its
  // sheetId.
  auto finished = template_build::finish_package(*package, chain, {.full_precision = t.at("full_precision")});
  if (!finished) throw std::runtime_error(id + ": " + finished.error());
  auto bytes = xlsx_surgery::pack_entries(*package);
  if (!bytes) throw std::runtime_error(bytes.error());
  write_file(out_dir / t.at("file").get<std::string>(), *bytes);
}

}  // namespace

// Wrong usage returns 2 and any exception returns 1. vbaProject.bin is written once, before the
// templates, and every template embeds that same file.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <templates.json> <output dir> <sheet password>\n", argv[0]);
    return 2;
  }
  try {
    const fs::path description = argv[1];
    const fs::path out_dir = argv[2];
    const std::string password = argv[3];
    const json d = json::parse(read_file(description));
    fs::create_directories(out_dir);

    // Module source paths in the description are taken relative to the description file's own
    // directory.
    auto project = vba::write_vba_project(vba_project(d, description.parent_path()));
    if (!project) throw std::runtime_error(project.error());
    const fs::path vba_bin = out_dir / "vbaProject.bin";
    write_file(vba_bin, *project);

    for (const auto& t : d.at("templates")) build_template(d, t, out_dir, vba_bin, password);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_templates: %s\n", e.what());
    return 1;
  }
  return 0;
}
