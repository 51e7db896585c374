# Text extraction of PDF, plain text and HTML: sources, tests, benchmarks.
