"""Small input widgets of the dashboard: a number field, a range slider and two multi-selects."""

import ipyvuetify as v
import traitlets


def _no_change(data):
    return None


class _InputEvents:
    """The change callback and the visibility switch shared by the input widgets."""

    def vue_change_func(self, data):
        return None

    def on_event(self, event, func):
        """Call `func(widget, "change", value)` on every change; "change" is the only event."""
        if event != "change":
            raise ValueError("Only the event 'change' is supported, not %r." % (event,))

        def change_func(data):
            func(self, event, data)
            return None

        self.vue_change_func = change_func
        return None

    def clean_event(self):
        """Drop the change callback."""
        self.vue_change_func = _no_change
        return None

    # The templates also report every keystroke ("input") and a chip's close ("remove");
    # nothing is done with them, but the page needs a handler to call.
    def vue_input(self, data):
        return None

    def vue_remove(self, data):
        return None

    def hide(self):
        """Take the widget out of the display."""
        text = str(self.class_)
        if " d-none" not in text:
            self.class_ = text + " d-none"
        return None

    def show(self):
        """Show the widget again."""
        self.class_ = str(self.class_).replace(" d-none", "")
        return None


class PlovixNumberField(_InputEvents, v.VuetifyTemplate):
    """A number box; its value `v_model` is the typed text, which the owner converts."""

    label = traitlets.Unicode().tag(sync=True)
    v_model = traitlets.Unicode().tag(sync=True)
    min = traitlets.Any(None).tag(sync=True)
    max = traitlets.Any(None).tag(sync=True)
    step = traitlets.Float(0.1).tag(sync=True)
    outlined = traitlets.Bool(True).tag(sync=True)
    dense = traitlets.Bool(True).tag(sync=True)
    hide_details = traitlets.Bool(True).tag(sync=True)
    class_ = traitlets.Unicode().tag(sync=True)
    style_ = traitlets.Unicode().tag(sync=True)
    disabled = traitlets.Bool(False).tag(sync=True)
    # why the owner refused the typed value; shown under the box even with hidden details
    error_messages = traitlets.List([]).tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return """<v-text-field :label="label" :class="class_" :style="style_" :outlined="outlined" :dense="dense"
  :hide-details="hide_details && !error_messages.length" :error-messages="error_messages" type="number"
  v-model="v_model" :disabled="disabled" :min="min" :max="max"
  :step="step" @input="input($event)" @change="change_func(v_model)"></v-text-field>"""


class PlovixRangeSlider(_InputEvents, v.VuetifyTemplate):
    """A range slider between `min` and `max` with a number box at each end; `v_model` is [low, high]."""

    label = traitlets.Unicode().tag(sync=True)
    v_model = traitlets.List().tag(sync=True)
    min = traitlets.Float(0).tag(sync=True)
    max = traitlets.Float(1).tag(sync=True)
    step = traitlets.Float(0.1).tag(sync=True)
    hide_details = traitlets.Bool(True).tag(sync=True)
    dense = traitlets.Bool(True).tag(sync=True)
    class_ = traitlets.Unicode().tag(sync=True)
    style_ = traitlets.Unicode().tag(sync=True)
    disabled = traitlets.Bool(False).tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return """
<template>
  <v-range-slider :label="label" :class="class_" :style="style_" :hide-details="hide_details" v-model="v_model"
      :dense="dense" :disabled="disabled" :max="max" :min="min" :step="step" @change="change_func(v_model)">
    <template v-slot:prepend>
      <v-text-field v-model="v_model[0]" density="compact" style="width: 70px" type="number" variant="outlined"
          :step="step" hide-details single-line></v-text-field>
    </template>
    <template v-slot:append>
      <v-text-field v-model="v_model[1]" style="width: 70px" type="number" :step="step" variant="outlined"
          hide-details single-line></v-text-field>
    </template>
  </v-range-slider>
</template>
"""


class PlovixChipSelect(_InputEvents, v.VuetifyTemplate):
    """A multi-select combobox whose first `max_display` selections show as chips."""

    label = traitlets.Unicode().tag(sync=True)
    v_model = traitlets.Any(None).tag(sync=True)
    items = traitlets.List().tag(sync=True)
    max_display = traitlets.Int(6).tag(sync=True)
    hide_details = traitlets.Bool(True).tag(sync=True)
    dense = traitlets.Bool(True).tag(sync=True)
    outlined = traitlets.Bool(True).tag(sync=True)
    class_ = traitlets.Unicode().tag(sync=True)
    style_ = traitlets.Unicode().tag(sync=True)
    disabled = traitlets.Bool(False).tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return """
<template>
  <v-combobox v-model="v_model" :items="items" :label="label" :class="class_" :outlined="outlined" :dense="dense"
      :hide-details="hide_details" variant="solo" :disabled="disabled" chips clearable multiple
      @change="change_func(v_model)">
    <template v-slot:selection="{ attrs, item, index, select, selected }">
      <v-chip v-if="index< max_display" v-bind="attrs" :model-value="selected" color="primary" small closable
          @click="select" @click:close="remove(item)"><strong>{{ item }}</strong>&nbsp;</v-chip>
      <span v-if="index === max_display" class="text-grey text-caption align-self-center"
          >(+{{v_model.length - max_display }} others)</span>
    </template>
  </v-combobox>
</template>
"""


class PlovixMultiSelect(_InputEvents, v.VuetifyTemplate):
    """A multi-select combobox whose first `max_display` selections show as short captions."""

    label = traitlets.Unicode().tag(sync=True)
    v_models = traitlets.Any(None).tag(sync=True)
    items = traitlets.List().tag(sync=True)
    max_display = traitlets.Int(6).tag(sync=True)
    hide_details = traitlets.Bool(True).tag(sync=True)
    max_text_length = traitlets.Int(8).tag(sync=True)
    dense = traitlets.Bool(True).tag(sync=True)
    outlined = traitlets.Bool(True).tag(sync=True)
    clearable = traitlets.Bool(True).tag(sync=True)
    class_ = traitlets.Unicode().tag(sync=True)
    style_ = traitlets.Unicode().tag(sync=True)
    disabled = traitlets.Bool(False).tag(sync=True)

    @traitlets.default("template")
    def _template(self):
        return """
<template>
  <v-combobox @change="change_func(v_models)" v-model="v_models" :items="items" :label="label" :class="class_"
      :outlined="outlined" :dense="dense" :disabled="disabled" :hide-details="hide_details" variant="solo"
      :clearable="clearable" multiple>
    <template v-slot:selection="{ attrs, item, index, select, selected }">
      <container>
        <span v-if="index< max_display && item.length>max_text_length"
            class="text-grey text-caption align-self-center">&nbsp;{{ item.slice(0,max_text_length) }}...&nbsp;</span>
        <span v-if="index< max_display && item.length<=max_text_length"
            class="text-grey text-caption align-self-center">&nbsp;{{ item }}&nbsp;</span>
        <span v-if="index === max_display" class="text-grey text-caption align-self-center"
            >(+{{v_models.length - max_display }})</span>
      </container>
    </template>
  </v-combobox>
</template>
"""
