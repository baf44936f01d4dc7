#pragma once
// The small Markdown the legal texts are written in: headings of three
// levels, paragraphs, bullet items, quotes and rules, each block drawn as
// one selectable label in a column; strong, emphasis, code spans and links
// inside a block. Lines of anything else (numbers, fences, tables) are
// paragraph text.

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace derodedo::ui {

class MarkdownDoc final : public QWidget {
    Q_OBJECT
public:
    enum class Kind { h1, h2, h3, para, bullet, quote, rule };
    struct Block {
        int id = 0;
        Kind kind = Kind::para;
        std::string text;
        bool operator==(const Block&) const = default;
    };

    // The blocks of a text, in order.
    static std::vector<Block> blocks(const std::string& text);
    // A block's text as rich text: strong, emphasis, code and links marked,
    // everything else escaped; an unclosed marker stays as typed.
    static QString inlineHtml(const std::string& text);

    explicit MarkdownDoc(const std::string& text, QWidget* parent = nullptr);
};

}  // namespace derodedo::ui
