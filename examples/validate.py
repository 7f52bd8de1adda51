"""Main job: grows into the full validation example as the subsystems land."""
import plovix.utils.constants as constants

print("plovix installed; task types:", constants.REGRESSION, constants.CLASSIFICATION)
