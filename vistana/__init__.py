"""vistana: chart option trees in the ECharts option format, drawn as HTML or saved as pictures."""
