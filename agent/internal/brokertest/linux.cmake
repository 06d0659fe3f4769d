tovc_library(brokertest SOURCES brokertest.cpp DEPS tovc_base tovc_wstest tovc_granttest tovc_crypto)
