"""Template widgets of the notebook dashboard."""

from .container import PanelContainerWidget
from .inputs import PlovixChipSelect, PlovixMultiSelect, PlovixNumberField, PlovixRangeSlider
from .process import (BinningWidget, DataProcessWidget, EncodingWidget, ImputationWidget, ScalingWidget,
                      SplitAndSampleWidget)
from .registry_widget import RegistryWidget
from .table import (cell_value, format_number, frame_cells, PlovixDatasetTable, PlovixRegisterDataTable, PlovixRegisteredDataTable, PlovixRegisteredTable,
                    PlovixRegisterTable, PlovixRowSelectableTable, PlovixSelectDatasetTable, PlovixSimpleTable)
from .upload_widgets import ClientSideFile, PlovixFileInput

__all__ = [
    "cell_value",
    "format_number",
    "frame_cells",
    "BinningWidget",
    "ClientSideFile",
    "DataProcessWidget",
    "EncodingWidget",
    "ImputationWidget",
    "PanelContainerWidget",
    "PlovixChipSelect",
    "PlovixDatasetTable",
    "PlovixFileInput",
    "PlovixMultiSelect",
    "PlovixNumberField",
    "PlovixRangeSlider",
    "PlovixRegisterDataTable",
    "PlovixRegisteredDataTable",
    "PlovixRegisteredTable",
    "PlovixRegisterTable",
    "PlovixRowSelectableTable",
    "PlovixSelectDatasetTable",
    "PlovixSimpleTable",
    "RegistryWidget",
    "ScalingWidget",
    "SplitAndSampleWidget",
]
