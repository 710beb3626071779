// tavolmink_batch sites: each site's events with their circumstances seen from the site.
#pragma once

// argv[1] is "sites". Returns the exit status (0 success, 1 a failure, 2 a usage error).
int sites_main(int argc, char** argv);
