"""An experiment on the built-in housing sample with its split registered (shared by the panel benchmarks)."""

from plovix.dashboard.experiment import Experiment


def demo_experiment(name):
    exp = Experiment(name=name)
    exp.data_load("Demo-CalHouse", override=True)
    ds = exp.get_dataset()
    ds.set_random_split(test_ratio=0.3, random_state=0)
    ds.register(name=exp.md_data_name, override=True)
    exp.link_dataset(exp.md_data_name, md=True)
    return exp, ds
