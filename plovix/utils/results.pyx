"""The result record that every test, explainer, exploration and tuning run returns."""

import copy

import vistana

from .helper import strict_args

_INVALID_NAME = "Invalid name; call result.get_figure_names() to get the feasible names."


def _child_path(parent_key, key):
    """Key path of the entry `key` of a group whose own path is `parent_key`.

    Returns (True, path), or (False, None) when the parent path is of a type
    that cannot be extended (the entry is then left out).
    """
    if parent_key is None:
        return True, key
    if isinstance(parent_key, (str, int, float)):
        return True, (parent_key, key)
    if isinstance(parent_key, tuple):
        return True, parent_key + (key,)
    return False, None


def _file_part(text):
    # Chart keys are often feature names or categories: keep them inside the chosen folder.
    return text.replace("/", "_").replace("\\", "_").replace("..", "_")


def _select_charts(result, name):
    """The charts that `name` selects, as (path, chart) pairs, on a copy of the options."""
    tree = copy.deepcopy(result.options)
    if name is not None:
        is_key = False
        if not isinstance(name, list):
            try:
                is_key = name in tree
            except TypeError:  # an unhashable name is no key
                is_key = False
        if is_key:
            tree = tree[name]
        elif isinstance(name, (list, tuple)):
            for member in name:
                tree = tree[member]
        else:
            raise ValueError(_INVALID_NAME)
    return [(path, chart) for path, chart in result._flatten_options(tree) if chart is not None]


class ValidationResult:
    """Result of a validation test, explanation, exploration or tuning run.

    Parameters
    ----------
    key : str
        The result key, naming the kind of result and the call that made it
        ("explain_pfi", "data_summary", ...).
    data : str, default=None
        Name of the dataset the result was computed on.
    model : str, default=None
        Name of the model the result was computed for.
    inputs : dict, default=None
        The input arguments of the call that made the result.
    value : object, default=None
        The detailed result values.
    table : pandas.DataFrame or dict of pandas.DataFrame, default=None
        The result in tabular form.
    func : object, default=None
        A function or other object handed back with the result.
    options : dict, default=None
        The chart option tree: None, one chart (a dict holding "chart_id"), or
        groups of charts keyed by name.
    """

    def __init__(self, key, data=None, model=None, inputs=None, value=None, table=None,
                 func=None, options=None):
        self.key = key
        self.data = data
        self.model = model
        self.inputs = inputs
        self.value = value
        self.table = table
        self.func = func
        self.options = options

    def _flatten_options(self, options, parent_key=None):
        """Yield (key path, chart) for every chart of the tree `options`, depth first."""
        if options is None:
            yield None, None
            return
        if "chart_id" in options:
            yield None, options
            return
        for key, value in options.items():
            if value is None:
                continue
            ok, path = _child_path(parent_key, key)
            if not ok:
                continue
            if "chart_id" in value:
                yield path, value
            else:
                yield from self._flatten_options(value, path)

    def get_figure_names(self):
        """List the names of the result's charts.

        Returns
        -------
        list
            One entry per chart, in drawing order: None when the whole tree is
            one chart, the key of a top-level chart, or the tuple of keys from
            the top level down to a nested chart. Any entry can be passed as
            `name` to `plot` and `plot_save`.
        """
        if self.options is None:
            return []
        tree = copy.deepcopy(self.options)
        return [path for path, chart in self._flatten_options(tree) if chart is not None]

    @strict_args
    def plot_save(self, name=None, figsize: tuple = (6, 6), file_name: str = None,
                  format: str = "png"):
        """Save the result's charts as picture files.

        Parameters
        ----------
        name : str, int, tuple or list, default=None
            The chart or group to save: a name from `get_figure_names()`, a
            top-level key, or a path of keys. None saves every chart.
        figsize : tuple, default=(6, 6)
            Size of each chart in inches, (width, height).
        file_name : str, default=None
            Folder and base name of the pictures, without extension; each chart
            adds "-" and its name. None saves into "images/" under the result key.
            Characters of chart names that would leave the folder ("/", "\\",
            "..") are replaced by "_".
        format : str, default="png"
            Picture format: "png", "jpg" or "svg".
        """
        if self.options is None:
            return None
        selected = _select_charts(self, name)
        if file_name is None:
            folder = "images/"
            base = self.key
            if isinstance(base, str):
                base = _file_part(base)
        else:
            cut = file_name.rfind("/")
            folder = file_name[:cut + 1]
            base = file_name[cut + 1:]
        for path, chart in selected:
            chart["figsize"] = {"width": figsize[0] * 100, "height": figsize[1] * 100}
            if path is None:
                stem = base
            elif isinstance(path, str):
                stem = base + "-" + _file_part(path)
            elif isinstance(path, tuple):
                stem = base + "-" + _file_part("-".join(path))
            else:
                raise ValueError("Invalid key type")
            vistana.vistana_save(chart, file_name=folder + stem, format=format)
        return None

    @strict_args
    def _bar_plot_setting(self, options: dict, n_bars: int):
        """Keep the last `n_bars` categories of each category y axis of a bar chart."""
        for axis in options["yAxis"]:
            if axis["type"] == "category":
                data = axis["data"]
                keep = min(len(data), n_bars)
                axis["data"] = data[-keep:]
        return options

    @strict_args
    def plot(self, name=None, figsize: tuple = (6, 6), display: bool = False, n_bars: int = None,
             popup: bool = True):
        """Draw the result's charts as HTML.

        Parameters
        ----------
        name : str, int, tuple or list, default=None
            The chart or group to draw: a name from `get_figure_names()`, a
            top-level key, or a path of keys. None draws every chart.
        figsize : tuple, default=(6, 6)
            Size of each chart in inches, (width, height).
        display : bool, default=False
            Whether the charting library also shows each chart as it is drawn.
        n_bars : int, default=None
            For bar charts, the number of categories (the last ones) to keep on
            each category y axis; None keeps them all.
        popup : bool, default=True
            Whether each chart's toolbox keeps its popup.

        Returns
        -------
        IPython.display.HTML or None
            The HTML of all selected charts; None when the result has no charts.
        """
        if self.options is None:
            return None
        selected = _select_charts(self, name)
        text = ""
        for path, chart in selected:
            if n_bars is not None:
                for series in chart["series"]:
                    if series["type"] == "bar":
                        chart = self._bar_plot_setting(options=chart, n_bars=n_bars)
                        break
            chart["figsize"] = {"width": figsize[0] * 100, "height": figsize[1] * 100}
            if not popup:
                chart["toolbox"]["popup"] = False
            text += vistana.vistana_plot(chart, return_html=True, silent=not display)
        from IPython.display import HTML

        return HTML(text)
