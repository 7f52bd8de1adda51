"""The listing widget of the registry panel: a titled table with breadcrumbs and row buttons."""

import ipyvuetify as v
import traitlets

# column value -> (handler attribute, row entry that disables the button, icon, colour)
_ACTIONS = (
    ("view_detail", "handle_view_detail_item", "disable_detail", "mdi-eye-outline", "blue"),
    ("view_processing", "handle_view_processing_item", "disable_processing", "mdi-cog-outline", "blue"),
    ("view_model", "handle_view_model_item", "disable_model", "mdi-cube-outline", "blue"),
    ("view_testsuite", "handle_view_testsuite_item", "disable_testsuite", "mdi-clipboard-text-outline", "blue"),
    ("delete", "handle_delete_item", "disable_delete", "mdi-delete", "red"),
)


class RegistryWidget(v.VuetifyTemplate):
    """A paged table of `items` under `headers`, with `title` above and `breadcrumbs` over it.
    A column "view_detail", "view_processing", "view_model", "view_testsuite" or "delete" shows a
    button per row that calls the matching handler with the row; a row entry "disable_..." that is
    true greys that button. A click on an enabled breadcrumb calls `handle_go_back` with its text."""

    headers = traitlets.List([]).tag(sync=True)
    items = traitlets.List([]).tag(sync=True)
    title = traitlets.Unicode("").tag(sync=True)
    breadcrumbs = traitlets.List([]).tag(sync=True)

    handle_go_back = None
    handle_view_detail_item = None
    handle_view_processing_item = None
    handle_view_model_item = None
    handle_view_testsuite_item = None
    handle_delete_item = None

    def vue_go_back(self, text=None):
        self.handle_go_back(text)
        return None

    def vue_click_action(self, data):
        # data is {"action": column value, "item": the row}
        for column, handler, _, _, _ in _ACTIONS:
            if column == data.get("action"):
                getattr(self, handler)(data.get("item"))
                return None
        return None

    @traitlets.default("template")
    def _template(self):
        slots = "".join("""
      <template v-slot:item.%s="{ item }">
        <v-btn icon small :disabled="!!item.%s" @click="click_action({action: '%s', item: item})">
          <v-icon color="%s">%s</v-icon>
        </v-btn>
      </template>""" % (column, disable, column, colour, icon) for column, _, disable, icon, colour in _ACTIONS)
        return """
<template>
  <v-card flat>
    <v-breadcrumbs :items="breadcrumbs" style="padding: 8px 0px">
      <template v-slot:item="{ item }">
        <v-breadcrumbs-item :disabled="item.disabled" style="cursor: pointer"
            @click="!item.disabled && go_back(item.text)">{{ item.text }}</v-breadcrumbs-item>
      </template>
    </v-breadcrumbs>
    <v-card-title style="padding: 0px 0px 8px 0px">{{ title }}</v-card-title>
    <v-data-table :headers="headers" :items="items" :items-per-page="10">%s
    </v-data-table>
  </v-card>
</template>
""" % slots
