#include "cli/man.h"

#include <algorithm>

#include "platform/files.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace morlo::cli {
namespace {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string pageName(const Command& cmd) {
  std::string name = cmd.CommandPath();
  std::ranges::replace(name, ' ', '-');
  return name;
}

// Bold text with each hyphen written as a minus sign, as options are set.
std::string bold(std::string_view text) {
  std::string out = "\\fB";
  for (char c : ManEscape(text)) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out + "\\fR";
}

// Paragraphs of a help text: plain ones filled, indented ones (commands,
// listings) kept line for line.
std::string paragraphs(std::string_view text) {
  std::string out;
  for (const auto& block : Split(std::string(TrimRight(text, " \t\n\r")), "\n\n")) {
    std::string_view b = TrimRight(block, " \t\n\r");
    while (b.starts_with('\n')) b.remove_prefix(1);
    if (b.empty()) continue;
    if (b.starts_with(' ') || b.starts_with('\t')) {
      out += ".PP\n.RS\n.nf\n" + ManEscape(b) + "\n.fi\n.RE\n";
    } else {
      out += ".PP\n" + ManEscape(b) + "\n";
    }
  }
  return out;
}

std::string flagList(const FlagSet& set) {
  std::vector<const Flag*> sorted;
  for (const auto& f : set.All())
    if (!f->hidden) sorted.push_back(f.get());
  std::ranges::sort(sorted, {}, &Flag::name);
  std::string out;
  for (const Flag* f : sorted) {
    out += ".TP\n";
    if (!f->shorthand.empty()) out += bold(std::string("-").append(f->shorthand)) + ", ";
    out += bold(std::string("--").append(f->name));
    if (f->type == FlagType::String) out += " \\fIstring\\fR";
    out += '\n';
    out += ManEscape(f->usage);
    if (!f->DefaultIsZero())
      out += " (default " + ManEscape(f->type == FlagType::String ? Quote(f->defValue) : f->defValue) + ")";
    out += "\n";
  }
  return out;
}

// A section of the program's own: paragraphs, then each term with its text,
// the text's later paragraphs indented as its first.
std::string section(const ManSection& sec) {
  std::string out = ".SH " + ManEscape(upper(sec.title)) + "\n" + paragraphs(sec.text);
  for (const auto& [term, text] : sec.items) {
    out += ".TP\n" + bold(term) + "\n";
    bool first = true;
    for (const auto& block : Split(text, "\n\n")) {
      std::string_view b = TrimRight(block, " \t\n\r");
      while (b.starts_with('\n')) b.remove_prefix(1);
      if (b.empty()) continue;
      out += (first ? "" : ".IP\n") + ManEscape(b) + "\n";
      first = false;
    }
  }
  return out;
}

void collect(const Command& cmd, const ManHeader& header, std::vector<std::pair<std::string, std::string>>& out) {
  out.emplace_back(pageName(cmd) + ".1", ManPage(cmd, header));
  std::vector<const Command*> children;
  for (const auto& c : cmd.Commands())
    if (c->IsAvailable()) children.push_back(c.get());
  std::ranges::sort(children, {}, [](const Command* c) { return c->Name(); });
  for (const Command* c : children) collect(*c, header, out);
}

}  // namespace

std::string ManEscape(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

std::string ManPage(const Command& cmd, const ManHeader& header) {
  std::string name = pageName(cmd);
  std::string title = upper(name);
  auto quoted = [](std::string_view s) {
    std::string q(1, '"');
    q.append(ManEscape(s)).push_back('"');
    return q;
  };
  std::string s = ".nh\n.TH " + quoted(title) + " \"1\" " + quoted(header.date) + " " + quoted(header.source) + " " +
                  quoted(header.manual) + "\n";

  s += ".SH NAME\n" + ManEscape(name) + " \\- " + ManEscape(cmd.shortText) + "\n";

  std::vector<const Command*> children;
  for (const auto& c : cmd.Commands())
    if (c->IsAvailable()) children.push_back(c.get());
  std::ranges::sort(children, {}, [](const Command* c) { return c->Name(); });

  s += ".SH SYNOPSIS\n";
  if (cmd.run) s += ".PP\n" + bold(cmd.UseLine()) + "\n";
  if (!children.empty()) s += ".PP\n" + bold(cmd.CommandPath() + " [command]") + "\n";

  s += ".SH DESCRIPTION\n" + paragraphs(cmd.longText.empty() ? cmd.shortText : cmd.longText);

  if (!cmd.aliases.empty()) {
    std::vector<std::string> names{cmd.Name()};
    names.insert(names.end(), cmd.aliases.begin(), cmd.aliases.end());
    s += ".SH ALIASES\n.PP\n" + ManEscape(Join(names, ", ")) + "\n";
  }
  if (!children.empty()) {
    s += ".SH COMMANDS\n";
    for (const Command* c : children) s += ".TP\n" + bold(c->Name()) + "\n" + ManEscape(c->shortText) + "\n";
  }
  if (FlagSet local = cmd.LocalFlags(); local.HasVisible()) s += ".SH OPTIONS\n" + flagList(local);
  if (FlagSet inherited = cmd.InheritedFlags(); inherited.HasVisible())
    s += ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n" + flagList(inherited);
  for (const ManSection& sec : header.sections) s += section(sec);
  if (!cmd.example.empty()) s += ".SH EXAMPLE\n.PP\n.RS\n.nf\n" + ManEscape(TrimRight(cmd.example, " \t\n")) + "\n.fi\n.RE\n";

  std::vector<std::string> related;
  if (cmd.Parent()) related.push_back(bold(pageName(*cmd.Parent())) + "(1)");
  for (const Command* c : children) related.push_back(bold(pageName(*c)) + "(1)");
  if (!related.empty()) s += ".SH SEE ALSO\n.PP\n" + Join(related, ", ") + "\n";
  return s;
}

std::vector<std::pair<std::string, std::string>> ManPages(const Command& cmd, const ManHeader& header) {
  std::vector<std::pair<std::string, std::string>> out;
  collect(cmd, header, out);
  return out;
}

Result<> WriteManPages(const Command& cmd, const ManHeader& header, const std::string& dir) {
  // An empty name would put the pages at the root ("/<page>").
  if (dir.empty()) return Fail("no directory given for the manual pages");
  for (const auto& [file, page] : ManPages(cmd, header)) {
    if (auto w = WriteFileAtomic(dir + "/" + file, page, 0644); !w) return w;
  }
  return {};
}

std::unique_ptr<Command> NewManCommand(std::string use, ManHeader header,
                                       std::function<std::vector<ManSection>()> sections) {
  auto cmd = std::make_unique<Command>();
  cmd->use = std::move(use);
  cmd->shortText = "Write the manual pages of every command into a directory";
  cmd->hidden = true;
  cmd->args = ExactArgs(1);
  auto date = std::make_shared<std::string>(header.date);
  cmd->Flags().String(date.get(), "date", "", header.date, "Date printed on the pages");
  cmd->run = [header, date, sections](Command& self, const Args& args) {
    ManHeader h = header;
    h.date = *date;
    if (sections)
      for (auto& sec : sections()) h.sections.push_back(std::move(sec));
    if (auto w = WriteManPages(self.Root(), h, args[0]); !w) {
      self.io->err << EscapeControls(w.error().What()) << "\n";
      return 1;
    }
    return 0;
  };
  return cmd;
}

}  // namespace morlo::cli
