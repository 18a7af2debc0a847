// An evaluation's output read as Moodle's VPL reads it: the last line `Grade :=>> N` is the
// grade; lines `Comment :=>> text` are comments; the lines between `<|--` and `--|>` are a comment
// block, in which a line beginning with `-` is a title and one beginning with `>` preformatted.

#ifndef VPL_OUTPUT_H
#define VPL_OUTPUT_H

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vpl_output {

struct Block {
    std::vector<std::string> titles;
    std::vector<std::string> preformatted;  // without their mark
    std::vector<std::string> text;          // the block's other lines
};

struct Evaluation {
    std::optional<double> grade;          // the last grade line's; none if it did not read
    std::vector<std::string> gradeLines;  // every line that VPL takes for a grade
    std::vector<std::string> comments;
    std::vector<Block> blocks;
    bool unclosedBlock = false;
};

inline Evaluation parse(std::string_view output)
{
    constexpr std::string_view gradeMark = "Grade :=>>";
    constexpr std::string_view commentMark = "Comment :=>>";
    Evaluation evaluation;
    bool inBlock = false;
    while (!output.empty()) {
        const std::size_t end = std::min(output.find('\n'), output.size());
        const std::string line(output.substr(0, end));
        output.remove_prefix(std::min(end + 1, output.size()));
        if (line.rfind(gradeMark, 0) == 0) {
            evaluation.gradeLines.push_back(line);
            const std::string number = line.substr(gradeMark.size());
            char* stop = nullptr;
            const double grade = std::strtod(number.c_str(), &stop);
            evaluation.grade = stop != number.c_str() && *stop == '\0'
                                   ? std::optional<double>(grade)
                                   : std::nullopt;
        } else if (!inBlock && line.rfind(commentMark, 0) == 0) {
            evaluation.comments.push_back(line.substr(commentMark.size()));
        } else if (!inBlock && line == "<|--") {
            inBlock = true;
            evaluation.blocks.emplace_back();
        } else if (inBlock && line == "--|>") {
            inBlock = false;
        } else if (inBlock && line.rfind('-', 0) == 0) {
            evaluation.blocks.back().titles.push_back(line.substr(1));
        } else if (inBlock && line.rfind('>', 0) == 0) {
            evaluation.blocks.back().preformatted.push_back(line.substr(1));
        } else if (inBlock) {
            evaluation.blocks.back().text.push_back(line);
        }
    }
    evaluation.unclosedBlock = inBlock;
    return evaluation;
}

}  // namespace vpl_output

#endif
