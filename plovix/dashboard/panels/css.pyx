"""The dashboard's style sheet."""

from IPython.display import HTML, display

_RULES = (
    (".title", ("height: 10px", "padding: 0px")),
    (".hidden", ("overflow: hidden",)),
    (".height-space", ("height:10px",)),
    (".width-space", ("width:20px",)),
    (".v-snack__wrapper", ("min-width: 20% !important",)),
    (".input-card", ("margin-bottom: 10px", "overflow: hidden")),
    (".textinput", ("width: 180px", "text-align: center")),
    (".btn", ("margin: 10px",)),
    (".setting-btn", ("width: 50px", "height: 50px", "padding: 10px")),
    (".select", ("width: 200px",)),
    (".progress", ("overflow: hidden",)),
    (".vuetify-styles", ("overflow: hidden !important",)),
    (".selected", ("background-color: #bbb",)),
    (".card", ("position: relative", "margin: 0.5rem 0.1rem 1rem 0.2rem", "background-color: #fff",
               # the prefixed transitions first: a browser keeps the last one it understands
               "-webkit-transition: -webkit-box-shadow .25s", "transition: -webkit-box-shadow .25s",
               "transition: box-shadow .25s", "transition: box-shadow .25s, -webkit-box-shadow .25s",
               "border-radius: 2px",
               "box-shadow: 0 2px 2px 0 rgb(0 0 0 / 14%), 0 3px 1px -2px rgb(0 0 0 / 12%), "
               "0 1px 5px 0 rgb(0 0 0 / 20%)",
               "padding: 24px", "color: white", "overflow: hidden")),
    (".v-input--radio-group__input", ("flex-direction: row !important",)),
    # a chosen item or a menu entry shows its whole name: the end often tells raw from processed
    (".v-select__selection--comma", ("white-space: normal", "overflow: visible", "text-overflow: clip",
                                     "line-height: 1.2", "overflow-wrap: anywhere")),
    # but a table footer's narrow rows-per-page field keeps its number on one line
    (".v-data-footer__select .v-select__selection--comma", ("white-space: nowrap", "overflow-wrap: normal")),
    (".v-menu__content .v-list-item__title", ("white-space: normal", "overflow-wrap: anywhere")),
    # an empty multiple select shows its label in the field: a long one takes two lines, not an ellipsis
    (".v-select.v-select--is-multi .v-label:not(.v-label--active)",
     ("white-space: normal", "max-width: calc(100% - 24px)", "height: auto", "font-size: 14px", "line-height: 1.15",
      "top: 50%",
      "transform: translateY(-50%)")),
    # the weakness table's six columns in half a row
    (".compact-table.v-data-table > .v-data-table__wrapper > table > tbody > tr > td, "
     ".compact-table.v-data-table > .v-data-table__wrapper > table > thead > tr > th", ("padding: 0 8px",)),
)

STYLE_SHEET = "<style>\n%s\n</style>" % "\n".join(
    "%s { %s; }" % (selector, "; ".join(declarations)) for selector, declarations in _RULES)


def load_css():
    """The style sheet as an IPython HTML display object."""
    return HTML(STYLE_SHEET)


def apply_css():
    """Show the style sheet in the current output; its rules then apply to the whole page."""
    display(load_css())
    return None
