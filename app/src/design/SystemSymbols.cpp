#include "design/SystemSymbols.h"

#include <QHash>

namespace {

struct Symbol {
    const char* name;
    char32_t codepoint;
};

// Symbol name → Material Icons code point (the icon's own name in the comment).
constexpr Symbol kSymbols[] = {
    {"archivebox", 0xe149},  // archive
    {"arrow.clockwise", 0xe5d5},  // refresh
    {"arrow.down", 0xe5db},  // arrow_downward
    {"arrow.down.circle", 0xf181},  // arrow_circle_down
    {"arrow.down.to.line", 0xe258},  // vertical_align_bottom
    {"arrow.left.to.line", 0xe5dc},  // first_page
    {"arrow.right.to.line", 0xe5dd},  // last_page
    {"arrow.triangle.2.circlepath", 0xe627},  // sync
    {"arrow.down.right.and.arrow.up.left", 0xf1cf},  // close_fullscreen
    {"arrow.left", 0xe5c4},  // arrow_back
    {"arrow.right", 0xe5c8},  // arrow_forward
    {"arrow.triangle.branch", 0xe0b6},  // call_split
    {"arrow.up.bin", 0xe169},  // unarchive
    {"arrow.up.circle", 0xf182},  // arrow_circle_up
    {"arrow.up.to.line", 0xe25a},  // vertical_align_top
    {"arrow.up.left.and.arrow.down.right", 0xf1ce},  // open_in_full
    {"arrow.triangle.merge", 0xeb98},  // merge
    {"arrow.turn.up.left", 0xe166},  // undo
    {"arrow.turn.up.right", 0xe15a},  // redo
    {"arrow.up", 0xe5d8},  // arrow_upward
    {"arrow.up.and.down", 0xe8d5},  // swap_vert
    {"arrow.up.forward.app", 0xe89e},  // open_in_new
    {"bell", 0xe7f4},  // notifications
    {"bolt", 0xea0b},  // bolt
    {"bolt.horizontal", 0xea0b},  // bolt
    {"bolt.slash", 0xe3e6},  // flash_off
    {"book", 0xe865},  // book
    {"brain", 0xea4a},  // psychology
    {"bubble.left.and.bubble.right", 0xe0bf},  // forum
    {"bubble.left.and.text.bubble.right", 0xe0bf},  // forum
    {"calendar.badge.clock", 0xeb7b},  // event_repeat
    {"chart.bar", 0xe26b},  // bar_chart
    {"checklist", 0xe6b1},  // checklist
    {"checkmark", 0xe5ca},  // check
    {"checkmark.circle", 0xe86c},  // check_circle
    {"circle.dotted", 0xe836},  // radio_button_unchecked
    {"chevron.down", 0xe5cf},  // expand_more
    {"chevron.left", 0xe5cb},  // chevron_left
    {"chevron.left.forwardslash.chevron.right", 0xe86f},  // code
    {"chevron.right", 0xe5cc},  // chevron_right
    {"chevron.up", 0xe5ce},  // expand_less
    {"circle.lefthalf.filled", 0xe1ae},  // brightness_medium
    {"clock", 0xe8b5},  // schedule
    {"clock.arrow.circlepath", 0xe889},  // history
    {"command", 0xeae7},  // keyboard_command_key
    {"cpu", 0xe322},  // memory
    {"creditcard", 0xe870},  // credit_card
    {"curlybraces", 0xead3},  // data_object
    {"doc", 0xe873},  // description
    {"doc.on.doc", 0xe14d},  // content_copy
    {"doc.richtext", 0xef42},  // article
    {"doc.text", 0xf1c6},  // text_snippet
    {"doc.text.magnifyingglass", 0xe880},  // find_in_page
    {"doc.zipper", 0xeb2c},  // folder_zip
    {"ellipsis", 0xe5d3},  // more_horiz
    {"exclamationmark.circle", 0xe001},  // error_outline
    {"exclamationmark.triangle", 0xe002},  // warning
    {"eye", 0xe8f4},  // visibility
    {"eye.slash", 0xe8f5},  // visibility_off
    {"flag.checkered", 0xe153},  // flag
    {"folder", 0xe2c7},  // folder
    {"folder.badge.plus", 0xe2cc},  // create_new_folder
    {"gearshape", 0xe8b8},  // settings
    {"globe", 0xe80b},  // public
    {"hammer", 0xea59},  // hardware
    {"hand.raised", 0xe925},  // pan_tool
    {"info.circle", 0xe88f},  // info_outline
    {"leaf", 0xea35},  // eco
    {"line.3.horizontal", 0xe25d},  // drag_handle
    {"line.3.horizontal.decrease", 0xe152},  // filter_list
    {"lock", 0xe897},  // lock
    {"lock.shield", 0xe32a},  // security
    {"magnifyingglass", 0xe8b6},  // search
    {"mic", 0xe029},  // mic
    {"minus", 0xe15b},  // remove
    {"moon", 0xe51c},  // dark_mode
    {"network", 0xeb2f},  // lan
    {"paintbrush", 0xe3ae},  // brush
    {"paperclip", 0xe226},  // attach_file
    {"paperplane", 0xe163},  // send
    {"paperplane.fill", 0xe163},  // send
    {"pause.fill", 0xe034},  // pause
    {"pencil", 0xe3c9},  // edit
    {"person.2", 0xe7fb},  // people
    {"person.badge.plus", 0xe7fe},  // person_add
    {"person.crop.circle", 0xe853},  // account_circle
    {"person.crop.circle.badge.exclamationmark", 0xf03e},  // no_accounts
    {"photo", 0xe410},  // photo
    {"pin", 0xf10d},  // push_pin
    {"pin.fill", 0xf10d},  // push_pin
    {"pin.slash", 0xf10d},  // push_pin
    {"play.circle", 0xe1c4},  // play_circle
    {"play.fill", 0xe037},  // play_arrow
    {"plus.rectangle.on.rectangle", 0xe02e},  // library_add
    {"point.3.connected.trianglepath.dotted", 0xe9f4},  // hub
    {"power", 0xe8ac},  // power_settings_new
    {"plus", 0xe145},  // add
    {"plus.bubble", 0xe266},  // add_comment
    {"plus.square.on.square", 0xe02e},  // library_add
    {"puzzlepiece", 0xe87b},  // extension
    {"rectangle", 0xe3c6},  // crop_square
    {"rectangle.compress.vertical", 0xe94d},  // compress
    {"rectangle.lefthalf.inset.filled", 0xe8f1},  // view_quilt
    {"rectangle.on.rectangle", 0xe883},  // flip_to_front
    {"rectangle.righthalf.inset.filled", 0xf114},  // view_sidebar
    {"rectangle.split.1x2", 0xe8f2},  // view_stream
    {"rectangle.split.2x1", 0xe949},  // vertical_split
    {"rectangle.split.3x1", 0xe8ec},  // view_column
    {"safari", 0xe87a},  // explore
    {"server.rack", 0xe875},  // dns
    {"shield", 0xe9e0},  // shield
    {"sparkles", 0xe65f},  // auto_awesome
    {"square.and.arrow.down", 0xe2c4},  // file_download
    {"square.and.pencil", 0xe745},  // edit_note
    {"square.grid.2x2", 0xe9b0},  // grid_view
    {"square.grid.2x2.fill", 0xe9b0},  // grid_view
    {"square.stack", 0xe3e0},  // filter_none
    {"stop.fill", 0xe047},  // stop
    {"sun.max", 0xe518},  // light_mode
    {"terminal", 0xeb8e},  // terminal
    {"text.bubble", 0xe0b7},  // chat
    {"text.quote", 0xe244},  // format_quote
    {"text.magnifyingglass", 0xe8b6},  // search
    {"textformat", 0xe165},  // text_format
    {"trash", 0xe872},  // delete
    {"tray", 0xe156},  // inbox
    {"waveform", 0xe1b8},  // graphic_eq
    {"wifi.exclamationmark", 0xe648},  // wifi_off
    {"wrench", 0xe869},  // build
    {"wrench.and.screwdriver", 0xe869},  // build
    {"xmark", 0xe5cd},  // close
    {"xmark.circle", 0xe888},  // highlight_off
    {"xmark.circle.fill", 0xe5c9},  // cancel
    {"xmark.square", 0xf230},  // disabled_by_default
};

}  // namespace

QString SystemSymbols::glyph(const QString& name) {
    static const QHash<QString, char32_t> table = [] {
        QHash<QString, char32_t> symbols;
        for (const Symbol& symbol : kSymbols) symbols.insert(QString::fromLatin1(symbol.name), symbol.codepoint);
        return symbols;
    }();
    const auto found = table.constFind(name);
    if (found == table.constEnd()) return {};
    const char32_t codepoint = *found;
    return QString::fromUcs4(&codepoint, 1);
}
