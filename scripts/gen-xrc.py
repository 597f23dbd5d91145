#!/usr/bin/env python3
"""Writes resources/Lumivo.xrc, the main window's layout. The deck columns
mirror each other, so they are generated rather than written twice by hand.
Run it after changing the layout: python3 scripts/gen-xrc.py"""
import os

PANEL = "#1F2228"
FRAME = "#15171B"
TEXT = "#DCE0E6"
DIM = "#8A9099"
ZONE = "#2A2E36"


def obj(cls, name=None, body="", sub=None):
    attrs = f' class="{cls}"'
    if name:
        attrs += f' name="{name}"'
    if sub:
        attrs += f' subclass="{sub}"'
    return f"<object{attrs}>{body}</object>"


def item(content, flag="wxALL", border=2, option=0, minsize=None):
    ms = f"<minsize>{minsize}</minsize>" if minsize else ""
    return obj("sizeritem", body=f"<option>{option}</option><flag>{flag}</flag><border>{border}</border>{ms}{content}")


def sizer(orient, items, cls="wxBoxSizer"):
    return obj(cls, body=f"<orient>{orient}</orient>" + "".join(items))


def label(name, text, size=None, colour=TEXT):
    s = f"<size>{size}</size>" if size else ""
    return obj("wxStaticText", name, f"<label>{text}</label><fg>{colour}</fg><bg>{PANEL}</bg>{s}")


def ctl(cls, name, size, bg=PANEL, extra=""):
    return obj(cls, name, f"<size>{size}</size><bg>{bg}</bg><fg>{TEXT}</fg>{extra}")


def knob(name, caption, label_name=None):
    lab = label(label_name, caption, "56,-1") if label_name else label(None, caption, "56,-1", DIM)
    return item(sizer("wxVERTICAL", [item(ctl("VelRotaryButton", name, "40,40"), "wxALIGN_CENTER_HORIZONTAL", 0),
                                      item(lab, "wxALIGN_CENTER_HORIZONTAL", 0)]), "wxALL", 3)


def deck(d):
    D = "A" if d == 0 else "B"
    logo = "ID_DECK%s_LOGO" % D
    # The cells and the previews grow with the window, keeping their aspect
    # (wxSHAPED), from the sizes given here.
    cells = [item(ctl("VelCell", f"ID_DECK{D}_CELL{i}", "66,48", "#101215"), "wxALL|wxEXPAND", 2, 0, "66,48") for i in range(1, 10)]
    grid = obj("wxGridSizer", body="<cols>3</cols><rows>3</rows><vgap>0</vgap><hgap>0</hgap>" + "".join(cells))
    cellpanel = obj("wxPanel", f"ID_DECK{D}_CELLS", f"<bg>{PANEL}</bg>" + sizer("wxVERTICAL", [item(grid, "wxALL|wxEXPAND", 0, 1)]))
    toggles = sizer("wxHORIZONTAL", [item(ctl("VelBankWidget", f"ID_DECK{D}_BANK", "60,34"), "wxRIGHT|wxALIGN_CENTER_VERTICAL", 6)] +
                    [item(ctl("VelToggleButton", f"ID_DECK{D}_{t}", "52,22"), "wxALL|wxALIGN_CENTER_VERTICAL", 1)
                     for t in ("LATCH", "AUTO", "SYNC")])
    knobs = sizer("wxHORIZONTAL", [knob(f"ID_DECK{D}_FX1", "--", f"ID_DECK{D}_FX1_NAME"),
                                   knob(f"ID_DECK{D}_FX2", "--", f"ID_DECK{D}_FX2_NAME"),
                                   item(sizer("wxVERTICAL", [
                                       item(label(None, "POSITION", None, DIM), "wxTOP", 2),
                                       item(ctl("VelProgressBar", f"ID_DECK{D}_MOVIEPOS", "110,12"), "wxEXPAND|wxBOTTOM", 3),
                                       item(label(None, "SPEED", None, DIM), "wxTOP", 2),
                                       item(ctl("VelSpeedBar", f"ID_DECK{D}_MOVIESPEED", "110,12"), "wxEXPAND", 0)]),
                                        "wxLEFT|wxALIGN_CENTER_VERTICAL", 4)])
    body = sizer("wxVERTICAL", [
        item(ctl("VelStaticBitmap", logo, "120,24"), "wxALIGN_CENTER_HORIZONTAL|wxTOP", 4),
        item(ctl("VelDeckPreview", f"ID_DECK{D}_PREVIEW", "208,156", "#000000"), "wxALIGN_CENTER_HORIZONTAL|wxALL|wxSHAPED", 4, 4, "208,156"),
        item(toggles, "wxALIGN_CENTER_HORIZONTAL|wxALL", 2),
        item(knobs, "wxALIGN_CENTER_HORIZONTAL|wxALL", 0),
        item(cellpanel, "wxALIGN_CENTER_HORIZONTAL|wxSHAPED|wxALL", 4, 5),
    ])
    return obj("VelPanel", f"ID_DECK{D}_PANEL", f"<bg>{PANEL}</bg>" + body)


def centre():
    master = sizer("wxHORIZONTAL", [
        knob("ID_MASTER_FX1", "--", "ID_MASTER_FX1_NAME"),
        knob("ID_MASTER_FX2", "--", "ID_MASTER_FX2_NAME"),
        knob("ID_MASTER_MIX", "FX MIX", "ID_MASTER_MIX_TEXT"),
        item(sizer("wxVERTICAL", [item(ctl("VelStaticBitmap", "ID_BRIGHTNESS_BMP", "20,20"), "wxALIGN_CENTER_HORIZONTAL", 0),
                                  item(ctl("VelRotaryButton", "ID_BRIGHTNESS_SLIDER", "40,40"), "wxALIGN_CENTER_HORIZONTAL", 0)]), "wxALL", 3),
        item(sizer("wxVERTICAL", [item(ctl("VelStaticBitmap", "ID_CONTRAST_BMP", "20,20"), "wxALIGN_CENTER_HORIZONTAL", 0),
                                  item(ctl("VelRotaryButton", "ID_CONTRAST_SLIDER", "40,40"), "wxALIGN_CENTER_HORIZONTAL", 0)]), "wxALL", 3),
    ])
    bottom = sizer("wxHORIZONTAL", [
        item(ctl("VelProgressWheel", "ID_PROGRESS_WHEEL", "24,24"), "wxALL|wxALIGN_CENTER_VERTICAL", 6),
        item(ctl("VelMixerSlider", "ID_SLIDER", "160,36"), "wxALL|wxALIGN_CENTER_VERTICAL", 4, 1),
        item(ctl("VelTrashButton", "ID_TRASH", "40,40"), "wxALL|wxALIGN_CENTER_VERTICAL", 4),
    ])
    body = sizer("wxVERTICAL", [
        item(sizer("wxHORIZONTAL", [item(ctl("VelStaticBitmap", "ID_LUMIVO_LOGO", "150,36"), "wxALL", 2),
                                    item(ctl("VelStaticBitmap", "ID_PREVIEW_LOGO", "120,24"), "wxALL|wxALIGN_CENTER_VERTICAL", 2)]),
             "wxALIGN_CENTER_HORIZONTAL", 0),
        item(ctl("VelDeckPreview", "ID_PREVIEW", "352,264", "#000000"), "wxALIGN_CENTER_HORIZONTAL|wxALL|wxSHAPED", 4, 1, "352,264"),
        item(sizer("wxHORIZONTAL", [item(label(None, "MASTER FX", None, DIM), "wxALL|wxALIGN_CENTER_VERTICAL", 4),
                                    item(obj("wxChoice", "ID_CHOICE", "<size>200,-1</size>", sub="VelEffectSelect"), "wxALL", 2)]),
             "wxALIGN_CENTER_HORIZONTAL", 0),
        item(master, "wxALIGN_CENTER_HORIZONTAL", 0),
        item(bottom, "wxEXPAND", 0),
    ])
    return obj("VelPanel", "ID_PREVIEW_PANEL", f"<bg>{PANEL}</bg>" + body)


def cell_panel():
    rows = []
    for title, names, label_id in (("COPY", ["MIX", "ADD", "SUB", "MULT", "MAX", "MIN"], "ID_CP_BLENDING_LABEL"),
                                   ("MASK", ["NONE", "LUMA", "CHROMA"], "ID_CP_MASKING_LABEL"),
                                   ("PLAY", ["ONCE", "LOOP", "PONG"], "ID_CP_PLAYMODE_LABEL")):
        prefix = {"COPY": "ID_CP_BLENDING_", "MASK": "ID_CP_MASKING_", "PLAY": "ID_CP_PLAYMODE_"}[title]
        buttons = [item(label(None, title, "40,-1", DIM), "wxALL|wxALIGN_CENTER_VERTICAL", 2)]
        buttons += [item(ctl("VelToggleButton", prefix + n, "40,22"), "wxALL", 1) for n in names]
        buttons += [item(label(label_id, "", "80,-1"), "wxLEFT|wxALIGN_CENTER_VERTICAL", 4)]
        rows.append(item(sizer("wxHORIZONTAL", buttons), "wxALL", 1))
    picture = sizer("wxVERTICAL", [
        item(ctl("VelStaticBitmap", "ID_CP_PREVIEW", "96,72", "#101215"), "wxALL", 2, 0, "96,72"),
        item(label("ID_CP_TEXT_LABEL", "TEXT", None, DIM), "wxLEFT|wxTOP", 2),
        item(obj("wxTextCtrl", "ID_CP_TEXT", f"<size>96,-1</size><bg>#2A2E36</bg><fg>{TEXT}</fg>"), "wxALL", 2)])
    mask_knobs = sizer("wxHORIZONTAL", [
        item(sizer("wxVERTICAL", [item(ctl("VelRotaryButton", "ID_CP_MASKING_PARAM1", "40,40"), "wxALIGN_CENTER_HORIZONTAL", 0),
                                  item(label("ID_CP_MASKING_PTEXT1", "CENTER", None, DIM), "wxALIGN_CENTER_HORIZONTAL", 0)]), "wxALL", 2),
        item(sizer("wxVERTICAL", [item(ctl("VelRotaryButton", "ID_CP_MASKING_PARAM2", "40,40"), "wxALIGN_CENTER_HORIZONTAL", 0),
                                  item(label("ID_CP_MASKING_PTEXT2", "WIDTH", None, DIM), "wxALIGN_CENTER_HORIZONTAL", 0)]), "wxALL", 2)])
    effect = sizer("wxVERTICAL", [
        item(sizer("wxHORIZONTAL", [item(ctl("VelStaticBitmap", "ID_CP_EFFECT_ICON", "32,24"), "wxALL", 2),
                                    item(label("ID_CP_EFFECT_NAME", "--", "110,-1"), "wxALL|wxALIGN_CENTER_VERTICAL", 2)]), "wxALL", 0),
        item(sizer("wxHORIZONTAL", [knob("ID_CP_EFFECT_PARAM1", "--", "ID_CP_EFFECT_PARAM1_NAME"),
                                    knob("ID_CP_EFFECT_PARAM2", "--", "ID_CP_EFFECT_PARAM2_NAME")]), "wxALL", 0)])
    body = sizer("wxHORIZONTAL", [item(picture, "wxALL", 2), item(sizer("wxVERTICAL", rows), "wxALL", 2),
                                  item(mask_knobs, "wxALL|wxALIGN_CENTER_VERTICAL", 2), item(effect, "wxALL", 2)])
    panel = obj("wxScrolledWindow", "ID_CP_PANEL", f"<bg>{PANEL}</bg><style>wxHSCROLL|wxVSCROLL</style>" + body, sub="CellParamPanel")
    body = sizer("wxHORIZONTAL", [item(panel, "wxALL|wxEXPAND", 4, 1)])
    return obj("wxPanel", "ID_RIGHT_PANEL", f"<bg>{FRAME}</bg>" + body)


def browsers():
    def page(label_text, content):
        return obj("notebookpage", body=f"<label>{label_text}</label>{content}")
    tree = lambda n, sub: obj("wxTreeCtrl", n, "<style>wxTR_HAS_BUTTONS|wxTR_HIDE_ROOT|wxTR_LINES_AT_ROOT</style>", sub=sub)
    pages = [page("Effects", tree("ID_EFFECT_TREE", "VelEffectLibrary")),
             page("Visuals", obj("wxTreeCtrl", "ID_VISUAL_TREE", "<style>wxTR_HIDE_ROOT|wxTR_NO_LINES|wxTR_NO_BUTTONS</style>", sub="VelVisualLibrary")),
             page("Files", obj("wxGenericDirCtrl", "ID_DIRCTRL",
                               "<filter>Movies and pictures|*.mov;*.mp4;*.m4v;*.avi;*.mpg;*.mpeg;*.vob;*.ts;*.mts;*.m2ts;*.wmv;*.webm;*.mkv;*.flv;*.mxf;*.dv;*.3gp;*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.swf|All files|*.*</filter>"
                               "<defaultfilter>0</defaultfilter><style>wxDIRCTRL_SHOW_FILTERS</style><size>230,160</size>", sub="VelFileBrowser")),
             page("Sources", tree("ID_SOURCE_TREE", "VelSourceLibrary"))]
    return obj("wxNotebook", "ID_NOTEBOOK", "".join(pages))


def menubar():
    def mi(name, label_text, help_text=""):
        return obj("wxMenuItem", name, f"<label>{label_text}</label><help>{help_text}</help>")
    sep = obj("separator")
    def menu(title, items, name=None):
        return obj("wxMenu", name, f"<label>{title}</label>" + "".join(items))
    return obj("wxMenuBar", "ID_MENUBAR", "".join([
        menu("&amp;File", [mi("ID_NEW", "&amp;New project\tCtrl+N"), mi("ID_LOAD", "&amp;Open project...\tCtrl+O"),
                           mi("ID_SAVE", "&amp;Save\tCtrl+S"), mi("ID_SAVEAS", "Save &amp;as...\tShift+Ctrl+S"), sep,
                           mi("ID_MENU_IMPORTBANK_A", "Import bank into deck A..."),
                           mi("ID_MENU_IMPORTBANK_B", "Import bank into deck B..."),
                           mi("ID_MENU_EXPORTBANK_A", "Export deck A's bank..."),
                           mi("ID_MENU_EXPORTBANK_B", "Export deck B's bank..."), sep,
                           mi("ID_PREFERENCE_MENU", "&amp;Preferences...\tCtrl+,"),
                           mi("ID_QUIT", "&amp;Quit\tCtrl+Q")]),
        menu("&amp;Edit", [mi("ID_MENU_CUTCELL", "Cu&amp;t cell\tCtrl+X"), mi("ID_MENU_COPYCELL", "&amp;Copy cell\tCtrl+C"),
                           mi("ID_MENU_PASTECELL", "&amp;Paste cell\tCtrl+V"), sep,
                           mi("ID_MENU_CLEARBG", "Clear &amp;background"), mi("ID_MENU_PURGE", "P&amp;urge unused clips"),
                           sep, mi("ID_MENU_PREPARE", "P&amp;repare for performance...")]),
        menu("&amp;Output", [mi("ID_MENU_FULLSCREEN", "&amp;Full screen\tCtrl+F")], "ID_OUTPUT_MENU"),
        menu("&amp;Help", [mi("ID_MENU_DOCSTARTED", "&amp;Getting started"), mi("ID_MENU_DOCDOC", "&amp;User guide"),
                           mi("ID_MENU_DOCRELEASE", "&amp;Release notes"), mi("ID_MENU_SITE", "Lumivo on the &amp;web"), sep,
                           mi("ID_MENU_ABOUT", "&amp;About Lumivo")]),
    ]))


def frame():
    # The decks and the centre share the width the window gives beyond their
    # minimum, the top part and the browsers its height.
    top = sizer("wxHORIZONTAL", [item(deck(0), "wxALL|wxEXPAND", 3, 3), item(centre(), "wxALL|wxEXPAND", 3, 4),
                                 item(deck(1), "wxALL|wxEXPAND", 3, 3)])
    splitter = obj("wxSplitterWindow", "ID_SPLITTERWINDOW1",
                   f"<orientation>vertical</orientation><sashpos>240</sashpos><minsize>120</minsize><style>wxSP_LIVE_UPDATE|wxSP_3DSASH</style><bg>{FRAME}</bg>"
                   + browsers() + cell_panel())
    # The information zone: a strip across the window between the decks and
    # the browsers, in the dark skin.
    zone = obj("wxTextCtrl", "ID_INFO_ZONE",
               f"<size>-1,44</size><style>wxTE_MULTILINE|wxTE_READONLY|wxTE_WORDWRAP|wxNO_BORDER</style><bg>{ZONE}</bg><fg>{TEXT}</fg>",
               sub="VelInformationZone")
    body = sizer("wxVERTICAL", [item(top, "wxEXPAND", 0, 5), item(zone, "wxEXPAND|wxLEFT|wxRIGHT", 3, 0, "-1,44"),
                                item(splitter, "wxEXPAND|wxALL", 3, 2)])
    return obj("wxFrame", "ID_FRAME", f"<title>Lumivo</title><size>1020,750</size><bg>{FRAME}</bg>"
               + menubar() + obj("wxPanel", "ID_MAIN_PANEL", f"<bg>{FRAME}</bg>" + body))


def about():
    body = sizer("wxHORIZONTAL", [
        item(obj("wxStaticBitmap", "ID_ABOUT_ICON", "<size>160,300</size>"), "wxALL", 0),
        item(sizer("wxVERTICAL", [
            item(obj("wxStaticText", "ID_ABOUT_LABEL_1", "<label>Lumivo 0.1</label>"), "wxALL", 8),
            item(obj("wxStaticText", "ID_ABOUT_LABEL2",
                     "<label>A live video mixer for VJs.\n\nTwo decks of clips, effects, transitions and a\n"
                     "master output, played from the mouse or a MIDI controller\nand driven by the music.</label>"), "wxALL", 8),
            item(obj("wxButton", "wxID_OK", "<label>Close</label><default>1</default>"), "wxALL|wxALIGN_RIGHT", 8, 0),
        ]), "wxEXPAND", 0, 1)])
    return obj("wxDialog", "ID_ABOUT_DIALOG", "<title>About Lumivo</title><style>wxDEFAULT_DIALOG_STYLE</style>" + body)


def preferences():
    def row(caption, control):
        return [item(obj("wxStaticText", None, f"<label>{caption}</label>"), "wxALL|wxALIGN_CENTER_VERTICAL", 4), item(control, "wxALL|wxEXPAND", 3)]
    def choice(n): return obj("wxChoice", n, "<size>260,-1</size>")
    def check(n, text): return obj("wxCheckBox", n, f"<label>{text}</label>")
    def spin(n, lo, hi): return obj("wxSpinCtrl", n, f"<min>{lo}</min><max>{hi}</max><size>90,-1</size>")
    def slider(n, lo, hi): return obj("wxSlider", n, f"<min>{lo}</min><max>{hi}</max><value>{lo}</value><size>180,-1</size>")
    def text(n, t=""): return obj("wxStaticText", n, f"<label>{t}</label>")
    bg = sizer("wxHORIZONTAL", [item(obj("wxTextCtrl", "ID_PREFS_BACKGROUND", "<size>200,-1</size>"), "wxEXPAND", 0, 1),
                                item(obj("wxButton", "ID_PREFS_BGSELECT", "<label>Choose...</label>"), "wxLEFT", 4)])
    purge_t = sizer("wxHORIZONTAL", [item(check("ID_PREFS_PURGE_TIMER_ENABLE", "every"), "wxALIGN_CENTER_VERTICAL", 0),
                                     item(spin("ID_PREFS_PURGE_TIMER", 1, 600), "wxLEFT", 4),
                                     item(obj("wxStaticText", None, "<label>minutes</label>"), "wxLEFT|wxALIGN_CENTER_VERTICAL", 4)])
    purge_m = sizer("wxHORIZONTAL", [item(check("ID_PREFS_PURGE_MEMORY_ENABLE", "below"), "wxALIGN_CENTER_VERTICAL", 0),
                                     item(spin("ID_PREFS_PURGE_MEMORY", 1, 65536), "wxLEFT", 4),
                                     item(obj("wxStaticText", None, "<label>MB free</label>"), "wxLEFT|wxALIGN_CENTER_VERTICAL", 4)])
    cells = []
    for caption, control in (("Output display", choice("ID_PREFS_MONITORS")),
                             ("Full-screen size", choice("ID_PREFS_RESOLUTIONS")),
                             ("", check("ID_PREFS_EXCLUSIVE", "Exclusive mode (switch the display's resolution)")),
                             ("", check("ID_PREFS_DISABLEBRIGHTNESS", "No brightness and contrast on the output")),
                             ("", check("ID_PREFS_COPYONA", "Copy and mask modes on deck A too")),
                             ("Beats per automatic change", spin("ID_PREFS_BEATCOUNT", 1, 64)),
                             ("Slide-show time (s)", spin("ID_PREFS_SLIDESHOWTIME", 1, 600)),
                             ("Background", bg),
                             ("", check("ID_PREFS_QTSOUND", "Play the movies' sound")),
                             ("Transition 2", choice("ID_PREFS_TRANSITION2")),
                             ("Transition 3", choice("ID_PREFS_TRANSITION3")),
                             ("Preview quality", slider("ID_PREFS_PREVIEW_Q", 0, 3)),
                             ("GPU level", text("ID_PREFS_GPULEVEL")),
                             ("Purge unused clips", purge_t),
                             ("Purge when memory is", purge_m),
                             ("Scratch sensitivity", slider("ID_PREFS_SCRATCHSENSITIVITY", 0, 10)),
                             ("Slide sensitivity", slider("ID_PREFS_SLIDESENSITIVITY", 0, 10)),
                             ("Controller", text("ID_PREFS_CTRL_STATUS", "offline")),
                             ("Controller firmware", text("ID_PREFS_CTRL_FIRMWARE", "--")),
                             ("Controller display contrast", slider("ID_PREFS_LCDCONTRAST", 0, 127))):
        cells += row(caption, control)
    grid = obj("wxFlexGridSizer", body="<cols>2</cols><vgap>0</vgap><hgap>4</hgap><growablecols>1</growablecols>" + "".join(cells))
    buttons = obj("wxStdDialogButtonSizer", body=obj("button", body=obj("wxButton", "wxID_OK", "<label>OK</label><default>1</default>"))
                  + obj("button", body=obj("wxButton", "wxID_CANCEL", "<label>Cancel</label>")))
    body = sizer("wxVERTICAL", [item(grid, "wxALL|wxEXPAND", 8), item(buttons, "wxALL|wxALIGN_RIGHT", 8)])
    return obj("wxDialog", "ID_PREFERENCES", "<title>Preferences</title><style>wxDEFAULT_DIALOG_STYLE</style>" + body, sub="PreferencesDialog")


xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<!-- Written by scripts/gen-xrc.py: edit that, then run it. -->\n'
       '<resource xmlns="http://www.wxwidgets.org/wxxrc" version="2.5.3.0">\n' + frame() + "\n" + about() + "\n" + preferences() + "\n</resource>\n")
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
with open(os.path.join(root, "resources", "Lumivo.xrc"), "w") as f:
    f.write(xml)
