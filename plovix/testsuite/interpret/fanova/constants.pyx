"""Constants shared by the functional-ANOVA unwrappers and their readers."""

# Keys of an unwrapper's `effects_`: entry 1 holds the main-effect table, entry 2 the
# interaction table. A tuple, so that no caller can change the keys in place.
EFFECT_NAME = ("intercept", "main_effect", "interaction")
