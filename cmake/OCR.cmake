# Recognition of images and PDFs: sources, tests, benchmarks.
