/*
 * Turns a small Markdown text into a column of styled labels in two passes. blocks cuts the text
 * line by line into typed blocks with their markers removed, and inlineHtml turns a block's text
 * into the HTML its label draws. The constructor runs both and picks style, margins and font by
 * block kind. Both passes are static and keep nothing between calls, so they work without a
 * widget; the widget does not keep the source, so a changed text needs a new MarkdownDoc.
 */
#include "ui/legal/MarkdownDoc.h"

#include "ui/theme/TextStyles.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

namespace derodedo::ui {

namespace {

// A line of only spaces and tabs gives an empty string, which blocks takes as a blank line. Since
// both ends are trimmed, indentation has no meaning: an indented "- item" is an ordinary bullet.
std::string trimHorizontal(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// rfind from position 0 can match only at the start, so the rest of the line is not searched.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : " ") + l;
    return out;
}

// One marker pair: the text between `open` and the next `close`, from `at`.
bool span(const QString& s, int at, const QString& open, const QString& close, QString& inner, int& end) {
    // In "a **b** c" with `at` 2, `from` is 4, `stop` is 5, `inner` becomes "b" and `end` becomes
    // 7, just past the closer. On failure both outputs are left as they were.
    if (!s.mid(at).startsWith(open)) return false;
    const int from = at + static_cast<int>(open.size());
    const int stop = static_cast<int>(s.indexOf(close, from));
    // Covers a missing closer, where indexOf gives -1, and an empty pair such as "``"; both stay
    // as typed.
    if (stop <= from) return false;
    inner = s.mid(from, stop - from);
    end = stop + static_cast<int>(close.size());
    return true;
}

// At each index either a marker pair becomes a tag and is skipped whole, or one character is
// escaped and the scan moves on by one. The branch order matters: code goes first and its inside
// is only escaped, so markers in it stay literal. Double markers go before single ones, or "**b**"
// would come out as an italic b between two asterisks. Recursion ends because `inner` is shorter
// than `s`.
QString inlineOf(const QString& s) {
    QString out;
    int i = 0;
    while (i < s.size()) {
        QString inner;
        int end = 0;
        if (span(s, i, "`", "`", inner, end)) {
            out += "<code>" + inner.toHtmlEscaped() + "</code>";
        } else if (span(s, i, "**", "**", inner, end) || span(s, i, "__", "__", inner, end)) {
            out += "<b>" + inlineOf(inner) + "</b>";
        } else if ((span(s, i, "*", "*", inner, end) || span(s, i, "_", "_", inner, end)) && !inner.startsWith(' ')) {
            // A marker followed by a space is not emphasis: in "2 * 3 * 4" the inner text would be
            // " 3 ", so the asterisks are kept.
            out += "<i>" + inlineOf(inner) + "</i>";
        } else if (span(s, i, "[", "](", inner, end)) {
            // The span ended at "](", so `end` is where the address begins.
            const int close = static_cast<int>(s.indexOf(')', end));
            const QUrl url(s.mid(end, close - end), QUrl::StrictMode);
            // A link needs a closing parenthesis and a valid address with a scheme. Otherwise only
            // the "[" is written and the scan goes on behind it, so "[a](b)" comes out as typed,
            // "b" being relative.
            if (close < 0 || !url.isValid() || url.isRelative()) {
                out += QString(s.at(i)).toHtmlEscaped();
                ++i;
                continue;
            }
            out += "<a href=\"" + url.toString(QUrl::FullyEncoded).toHtmlEscaped() + "\">" + inlineOf(inner) + "</a>";
            end = close + 1;
        } else {
            out += QString(s.at(i)).toHtmlEscaped();
            ++i;
            continue;
        }
        i = end;
    }
    return out;
}

// Expects finished HTML, such as inlineHtml returns; a raw "<" or "&" must be escaped before it
// gets here.
QLabel* label(const QString& html, TextStyle style, TextTone tone, QWidget* parent) {
    auto* l = new QLabel(html, parent);
    l->setTextFormat(Qt::RichText);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    l->setOpenExternalLinks(true);
    setTextStyle(l, style, tone);
    return l;
}

}  // namespace

// At most one of `bullet` and `para` holds lines: `para` grows only while `bullet` is empty, and a
// new bullet starts after both are flushed. The lines "- a", "b", "", "c" give a bullet "a b" with
// id 0 and a paragraph "c" with id 1.
std::vector<MarkdownDoc::Block> MarkdownDoc::blocks(const std::string& text) {
    std::vector<Block> out;
    std::vector<std::string> bullet, para;
    auto append = [&](Kind kind, std::string t) { out.push_back({static_cast<int>(out.size()), kind, std::move(t)}); };
    auto flush = [&](std::vector<std::string>& pending, Kind kind) {
        if (pending.empty()) return;
        append(kind, joined(pending));
        pending.clear();
    };
    auto flushBoth = [&] {
        flush(bullet, Kind::bullet);
        flush(para, Kind::para);
    };
    std::size_t start = 0;
    // With `<=`, a text that ends in a newline yields one last empty line, which only flushes. An
    // empty text gives no blocks.
    while (start <= text.size() && !text.empty()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = trimHorizontal(text.substr(start, nl - start));
        start = nl + 1;
        if (line.empty()) {
            flushBoth();
        } else if (startsWith(line, "### ")) {
            flushBoth();
            append(Kind::h3, line.substr(4));
        } else if (startsWith(line, "## ")) {
            flushBoth();
            append(Kind::h2, line.substr(3));
        } else if (startsWith(line, "# ")) {
            flushBoth();
            append(Kind::h1, line.substr(2));
        } else if (startsWith(line, "---")) {
            flushBoth();
            append(Kind::rule, {});
        } else if (startsWith(line, "> ")) {
            flushBoth();
            append(Kind::quote, line.substr(2));
        } else if (startsWith(line, "- ") || startsWith(line, "* ")) {
            flushBoth();
            // Held back instead of appended, because the unmarked lines that follow still belong
            // to this item.
            bullet = {line.substr(2)};
        } else if (!bullet.empty()) {
            bullet.push_back(line);
        } else {
            para.push_back(line);
        }
    }
    // Emits the block still open when the text ends without a newline.
    flushBoth();
    return out;
}

QString MarkdownDoc::inlineHtml(const std::string& text) { return inlineOf(QString::fromStdString(text)); }

MarkdownDoc::MarkdownDoc(const std::string& text, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    for (const Block& b : blocks(text)) {
        const QString html = inlineHtml(b.text);
        switch (b.kind) {
            case Kind::h1: {
                auto* l = label(html, TextStyle::title2, TextTone::body, this);
                QFont f = l->font();
                f.setWeight(QFont::DemiBold);
                l->setFont(f);
                l->setContentsMargins(0, 0, 0, 2);
                column->addWidget(l);
                break;
            }
            case Kind::h2: {
                auto* l = label(html, TextStyle::headline, TextTone::body, this);
                l->setContentsMargins(0, 10, 0, 0);
                column->addWidget(l);
                break;
            }
            case Kind::h3: {
                auto* l = label(html, TextStyle::subheadline, TextTone::body, this);
                QFont f = l->font();
                f.setWeight(QFont::DemiBold);
                l->setFont(f);
                l->setContentsMargins(0, 6, 0, 0);
                column->addWidget(l);
                break;
            }
            case Kind::para: column->addWidget(label(html, TextStyle::callout, TextTone::body, this)); break;
            case Kind::bullet: {
                auto* row = new QHBoxLayout;
                row->setContentsMargins(4, 0, 0, 0);
                row->setSpacing(8);
                auto* glyph = label(QStringLiteral("\u2022"), TextStyle::callout, TextTone::dim, this);
                glyph->setWordWrap(false);
                // Aligned to the top, the glyph stays beside the first line when the item's text
                // wraps.
                row->addWidget(glyph, 0, Qt::AlignTop);
                row->addWidget(label(html, TextStyle::callout, TextTone::body, this), 1);
                column->addLayout(row);
                break;
            }
            case Kind::quote: {
                auto* l = label(html, TextStyle::callout, TextTone::dim, this);
                QFont f = l->font();
                f.setItalic(true);
                l->setFont(f);
                l->setContentsMargins(10, 0, 0, 0);
                column->addWidget(l);
                break;
            }
            case Kind::rule: {
                auto* line = new QFrame(this);
                line->setFrameShape(QFrame::HLine);
                line->setContentsMargins(0, 4, 0, 4);
                column->addWidget(line);
                break;
            }
        }
    }
    column->addStretch(1);
}

}  // namespace derodedo::ui
