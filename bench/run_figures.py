# One benchmark run's figures as scripts/bench keeps them: a file per
# measurement of "key value" lines, as the benchmark programs print them.
# Shared by write_results.py and write_view_results.py.
import os


def read_figures(runs, name):
    """The numeric figures of runs/name; nothing when the run left no file."""
    figures = {}
    path = os.path.join(runs, name)
    if os.path.exists(path):
        for line in open(path):
            parts = line.split()
            if len(parts) == 2:
                try:
                    figures[parts[0]] = float(parts[1])
                except ValueError:
                    pass
    return figures
