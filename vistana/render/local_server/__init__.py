"""The click-event registry under its older import path; it lives in ``vistana.events``."""

import sys

from ... import events as utils

sys.modules[__name__ + ".utils"] = utils
