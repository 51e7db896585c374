"""Shared by the recognition benchmarks: how far recognized text is from the truth."""


def edit_distance(a, b):
    """Levenshtein distance between two sequences (strings, or lists of words)."""
    if len(a) < len(b):
        a, b = b, a
    previous = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        current = [i]
        for j, y in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (x != y)))
        previous = current
    return previous[-1]
