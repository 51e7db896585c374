# DOCX and XLSX through unzip: sources, tests, benchmarks.
