help beta;version
help alpha
help
